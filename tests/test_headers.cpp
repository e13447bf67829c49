// The translation unit that the test programs' shared precompiled headers
// (kestrix_test_headers in CMakeLists.txt) are built with.
