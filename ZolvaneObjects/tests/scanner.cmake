# The scanner of plain UTF-8 documents reads as QXmlStreamReader does: tables of documents, every
# code point, documents the classes write, and the saved inputs of its fuzzer.
zlv_add_test(DocumentScannerTest ${CMAKE_CURRENT_LIST_DIR}/DocumentScannerTest.cpp
             ${CMAKE_CURRENT_LIST_DIR}/../fuzz/ScannerFuzzInput.cpp)
