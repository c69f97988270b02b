#pragma once
// The side files of a packed report's text items, shared by the packing and the import.

#include "problemreport/CPackedProblemReport.h"

namespace SideFields {

constexpr char kMainXml[] = "Report.xml";
constexpr char kQxReport[] = "QxReport.xml";
constexpr char kAdvancedVmInfo[] = "AdvancedVmInfo.xml";
constexpr char kKeyboardMouseProfiles[] = "KeyboardMouseProfiles.xml";
constexpr char kClientInfo[] = "ClientInfo.xml";

constexpr char kHostStatistic[] = "HostStatistics.xml";
constexpr char kHostInfo[] = "HostInfo.xml";
constexpr char kMoreHostInfo[] = "MoreHostInfo.xml";
constexpr char kAllProcesses[] = "AllProcesses.txt";
constexpr char kAllProcessesSamples[] = "AllProcessesSamples.txt";
constexpr char kLoadedDrivers[] = "AllLoadedDrivers.txt";
constexpr char kClientProxyInfo[] = "ClientProxyInfo.txt";
constexpr char kAppConfig[] = "AppConfig.xml";
constexpr char kNetConfig[] = "NetConfig.xml";
constexpr char kMonitorData[] = "MonitorData.txt";
constexpr char kPerformanceCounters[] = "PerformanceCounters.txt";
constexpr char kVmConfig[] = "CurrentVm.xml";
constexpr char kVmUpdaterInfo[] = "UpdaterVmInfo.xml";
constexpr char kGuestOs[] = "GuestOs.xml";
constexpr char kVmDirectory[] = "VmDirectory.xml";
constexpr char kInstalledSoftware[] = "InstalledSoftware.txt";
constexpr char kAppSwitchPackages[] = "Packages.xml";
constexpr char kFilesMd5InProductBundle[] = "FilesMd5InProdBundle.txt";
constexpr char kLaunchdInfo[] = "LaunchdInfo.txt";

// A text item: its side file, the model's getter and own setter (which stores the text), and
// the packed report's setter (which writes the side file).
struct Field {
    const char* file;
    QString (CProblemReport::*get)() const;
    void (CProblemReport::*setInModel)(const QString&);
    void (CPackedProblemReport::*setPacked)(const QString&);
};

#define ZLV_SIDE_FIELD(name) \
    Field { k##name, &CProblemReport::get##name, &CProblemReport::set##name, &CPackedProblemReport::set##name }

// In the order in which an import walks them.
const Field kFields[] = {
    ZLV_SIDE_FIELD(HostStatistic),     ZLV_SIDE_FIELD(HostInfo),          ZLV_SIDE_FIELD(MoreHostInfo),
    ZLV_SIDE_FIELD(AllProcesses),      ZLV_SIDE_FIELD(AllProcessesSamples), ZLV_SIDE_FIELD(LoadedDrivers),
    ZLV_SIDE_FIELD(ClientProxyInfo),   ZLV_SIDE_FIELD(AppConfig),         ZLV_SIDE_FIELD(NetConfig),
    ZLV_SIDE_FIELD(MonitorData),       ZLV_SIDE_FIELD(PerformanceCounters), ZLV_SIDE_FIELD(VmConfig),
    ZLV_SIDE_FIELD(VmUpdaterInfo),     ZLV_SIDE_FIELD(GuestOs),           ZLV_SIDE_FIELD(VmDirectory),
    ZLV_SIDE_FIELD(InstalledSoftware), ZLV_SIDE_FIELD(AppSwitchPackages), ZLV_SIDE_FIELD(FilesMd5InProductBundle),
    ZLV_SIDE_FIELD(LaunchdInfo),
};

#undef ZLV_SIDE_FIELD

} // namespace SideFields
