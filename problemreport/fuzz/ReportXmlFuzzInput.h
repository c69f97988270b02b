#pragma once
// Fuzz entry of "Report.xml": the bytes as the main document of a report folder in a private
// sandbox, read, listed, converted and imported; nothing outside the folder may change.

#include <cstddef>
#include <cstdint>

void fuzzReportXml(const uint8_t* data, size_t size);
