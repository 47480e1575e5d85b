/*
 * Maps a small row number to a status code and its reason phrase. The rows sit in a constant array
 * in ascending order of code, and the lookup hands out a pointer into it, so nothing is allocated
 * and the caller must not free the result.
 */
#include "server/httpsvr/zelHTTPStatusTable.h"

namespace {

// The codes of RFC 2616 section 10 in order, with 427 from the SOAP binding.
const zelHTTPStatus rows[zel::httpStatus::count] = {
    {100, "Continue"},
    {101, "Switching Protocols"},
    {200, "OK"},
    {201, "Created"},
    {202, "Accepted"},
    {203, "Non-Authoritative Information"},
    {204, "No Content"},
    {205, "Reset Content"},
    {206, "Partial Content"},
    {300, "Multiple Choices"},
    {301, "Moved Permanently"},
    {302, "Found"},
    {303, "See Other"},
    {304, "Not Modified"},
    {305, "Use Proxy"},
    {307, "Temporary Redirect"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {402, "Payment Required"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"},
    {408, "Request Time-out"},
    {409, "Conflict"},
    {410, "Gone"},
    {411, "Length Required"},
    {412, "Precondition Failed"},
    {413, "Request Entity Too Large"},
    {414, "Request-URI Too Large"},
    {415, "Unsupported Media Type"},
    {416, "Requested range not satisfiable"},
    {417, "Expectation Failed"},
    {427, "SOAPAction Required"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Time-out"},
    {505, "HTTP Version not supported"},
};

} // namespace

// Row numbers start at 1, which leaves 0 free to mean no status: index 3 reads rows[2], the 200
// row. Zero is turned away before the subtraction, and a number above the count also gives null,
// so callers must test the result.
const zelHTTPStatus* zelHTTPStatusRow(zelUInt8 index) {
    if (index == 0 || index > zel::httpStatus::count)
        return nullptr;
    return &rows[index - 1];
}
