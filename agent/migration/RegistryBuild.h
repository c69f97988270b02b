#pragma once
// The parts of a registry build that the physical computer and a Xen VM share: one entry per
// basic or GPT disk with selected partitions, the LDM and LVM volume sets, each volume checked
// and weighed, and the progress tracker over all of them. A step that fails throws; Run turns
// that into the build's result, so that a failed build leaves nothing behind.

#include <stdint.h>

#include <functional>
#include <string>
#include <utility>

#include "agent/migration/DiskMigEntries.h"
#include "common/AgentStatus.h"
#include "platform/agentmodel/CVolumeList.h"

namespace RegistryBuild {

// Thrown by a step that fails the build with `code`; its line is logged already. `text` says why
// in words when the cause has words of its own.
struct Failure {
    explicit Failure(AgentStatus failed, std::string why = std::string()) : code(failed), text(std::move(why)) {}
    template <typename Named, typename = std::enable_if_t<IsNamedStatus<Named>::value>>
    explicit Failure(Named failed, std::string why = std::string()) : Failure(agentStatus(failed), std::move(why))
    {
    }
    AgentStatus code;
    std::string text;
};

// Runs `build`; on a failure logs the end of the build and gives its code: 0x8000004 when
// memory ran out, 0x8000001 for any other unexpected failure. `text` gets the failure's words.
AgentStatus Run(const std::function<void()>& build, std::string* text = nullptr);

// The bytes a volume counts for in the progress: what its known file system uses, else its
// whole size; never 0 and never more than the volume.
uint64_t VolumeWeight(Zolvane::Kestrune::IVolume& volume);

// Checks `volume`'s file system, weighs it and appends it to `entry`.
void QueueVolume(CRsmMigServerCtx::MigrationRegistry& registry, VolumesMigEntry& entry,
                 Zolvane::Kestrune::IVolume* volume);

struct DiskOptions {
    bool convertGptToMbr = false;
    // A Xen VM's block devices: the lines and the partition marks of that build.
    bool blockDevices = false;
};

// One entry per basic or GPT disk of `disks` with selected partitions, in list order.
void QueueDisks(CRsmMigServerCtx::MigrationRegistry& registry, Zolvane::Kestrune::IComputer& computer,
                CDiskList& disks, const DiskOptions& options);

// The selected disks; GPT disks become MBR disks when the client takes no GPT disk.
void QueueSelectedDisks(CRsmMigServerCtx::MigrationRegistry& registry, Zolvane::Kestrune::IComputer& computer,
                        const CRsmMigServerCtx::Selection& selection, bool blockDevices);

// The LDM set, then the LVM set, each when it holds a selected volume.
void QueueVolumeSets(CRsmMigServerCtx::MigrationRegistry& registry, Zolvane::Kestrune::IComputer& computer,
                     const CVolumeList& volumes);

// Fails when nothing was queued; else sets the tracker's weights in migration order.
void Finish(CRsmMigServerCtx::MigrationRegistry& registry);

// Milliseconds of a monotonic clock, for the time an opening takes.
uint64_t NowMs();

}   // namespace RegistryBuild
