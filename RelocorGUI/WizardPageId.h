#pragma once
// The wizard's pages; -1 stands for no page (before the first, after the last).

enum WizardPageId : int {
    WP_NONE = -1,
    WP_MIGRATION_MODE = 2,
    WP_CONNECT_VIA_NETWORK = 3,
    WP_CONNECT_VIA_USB = 4,
    WP_EX_STORAGE_IMAGE = 5,
    WP_AGENT_INTRO = 6,
    WP_ENABLE_AUTO_LOGON = 7,
    WP_EXCLUDE_DOCS_MIGRATION = 8,
    WP_SELECT_VM_PROFILE = 9,
    WP_INSTALL_DISK = 10,
    WP_DESTINATION_PATH = 11,
    WP_LICENSE_WARNING = 12,
    WP_PROGRESS = 13,
    WP_SUMMARY = 14,
};
