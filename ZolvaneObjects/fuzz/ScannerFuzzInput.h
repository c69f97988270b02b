#pragma once
// One fuzz input as bytes of a document: whatever Utf8XmlScanner accepts must read, token by
// token, exactly as QXmlStreamReader reads the same bytes (types, names, attributes in order,
// text), with no error and within XmlLimits; and the document reader must rebuild from its tokens
// the element the DOM parser builds.

#include <cstddef>
#include <cstdint>

void fuzzScannerInput(const uint8_t* data, size_t size);
