#pragma once
// One fuzz input through the document classes' reader that builds them straight from the
// token stream, against the reading through a tree that it replaces: the first byte picks the
// class, the rest is the text. Whatever both accept must give equal documents, warnings and
// errors, and the text written straight from the members must equal the tree writer's.

#include <cstddef>
#include <cstdint>

void fuzzDocumentInput(const uint8_t* data, size_t size);
