#pragma once
// Exit codes of hostshifter. As process exit statuses the negative ones read 255, 254 and 253.

enum AgentExitCode : int {
    AGENT_EXIT_SUCCESS = 0,
    // Bad command line, a failed or misused key-file action, a console server that could not listen,
    // or graphical operation without a display.
    AGENT_EXIT_FAILURE = 1,
    // The SDK did not start, or a console problem report was not sent.
    AGENT_EXIT_SDK_FAILED = -1,
    AGENT_EXIT_REPORT_NOT_SENT = -1,
    // The root launcher was not accepted.
    AGENT_EXIT_LAUNCHER_REFUSED = -2,
    // Console operation without superuser rights.
    AGENT_EXIT_NOT_ROOT = -3,
};

// Exit codes of the daemon's parent process.
enum DaemonParentExitCode : int {
    DAEMON_PARENT_STARTED = 0,       // the daemon listens
    DAEMON_PARENT_FAILED = 1,        // it answered a failure, ended without an answer, or the wait failed
    DAEMON_PARENT_NO_ANSWER = 2,     // no answer within the time allowed
};
