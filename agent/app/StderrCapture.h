#pragma once
// What Qt and the libraries write to standard error while the first application object starts
// goes into a private file ("/tmp/zragent.<pid>") and from there into the trace log, between two
// marker lines. The original error stream stays on descriptor 0 meanwhile and for the rest of the
// run. A file that cannot be made new (one planted at the name included) means no capture.

class StderrCapture {
public:
    StderrCapture() = default;
    ~StderrCapture();
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;

    // Starts capturing; false when nothing is captured.
    bool start();
    // Restores the error stream, logs what was captured and deletes the file.
    void finish();

private:
    char m_path[254] = {};
    int m_fd = -1;
};
