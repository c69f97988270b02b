#pragma once
// Whether the platform's container service runs on this host: its control file /proc/qx/vmth
// exists (read through the host root).

class CQxHelper {
public:
    static bool is_qx_running();
};
