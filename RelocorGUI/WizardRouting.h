#pragma once
// Routing decisions that several pages share, read from the session's migration and agent.

class CRelocorWizardLogic;
class CRelocorWizardModel;

namespace WizardRouting {

// The page after a connection to an agent (pages 3, 4 and 6): the destination when no VM is to
// be created, the installation files when the source brings no reconfiguration data (and the
// edition is not app-store), else for a Windows source windowsSourceNextPage.
int connectionNextPage(const CRelocorWizardModel& model, CRelocorWizardLogic& logic);
// The default next page of a connection page.
int connectionDefNextPage(const CRelocorWizardModel& model);
// For a Windows source: automatic logon when it is supported, can be enabled and is off, else
// the documents when their tree can be collected, else the VM profile when supported, else the
// destination.
int windowsSourceNextPage(CRelocorWizardLogic& logic);
// The page after automatic logon: documents, VM profile or destination.
int documentsOrLaterPage(CRelocorWizardLogic& logic);
// The VM profile when supported, else the destination.
int profileOrDestinationPage(CRelocorWizardLogic& logic);
// The OS type of the VM to create (ZlvZRVSysCfgOsInfo_GetOsType), -1 when it cannot be read;
// `reconfigData` (optional) receives whether the source brings reconfiguration data.
int vmOsType(CRelocorWizardLogic& logic, bool* reconfigData = nullptr);
// Whether the migration is to create a VM (default true).
bool isVmMustCreated(CRelocorWizardLogic& logic);

} // namespace WizardRouting
