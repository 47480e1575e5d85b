/*
 * Holds the fixed table of status codes and translates both ways between a code and its one-based
 * row number. The position of a row is its index, and the constants in zel::rtspStatus rely on it,
 * so inserting or moving a row shifts the meaning of those after it; rowCount must change along
 * with the table.
 */
#include "protocols/rtsp/zelRTSPStatusTable.h"

namespace {

// Status codes and reason texts of RFC 2326 section 7.1.1, in code order (no 409).
const zelRTSPStatusRow rows[zelRTSPStatusTable::rowCount] = {
    {100, "Continue"},
    {200, "OK"},
    {201, "Created"},
    {250, "Low on Storage Space"},
    {300, "Multiple Choices"},
    {301, "Moved Permanently"},
    {302, "Moved Temporarily"},
    {303, "See Other"},
    {304, "Not Modified"},
    {305, "Use Proxy"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {402, "Payment Required"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"},
    {408, "Request Time-out"},
    {410, "Gone"},
    {411, "Length Required"},
    {412, "Precondition Failed"},
    {413, "Request Entity Too Large"},
    {414, "Request-URI TOO Large"},
    {415, "Unsupported Media Type"},
    {451, "Parameter Not Understood"},
    {452, "Conference Not Found"},
    {453, "Not Enough Bandwidth"},
    {454, "Session Not Found"},
    {455, "Method Not Valid in This State"},
    {456, "Header Field Not Valid for Resource"},
    {457, "Invalid Range"},
    {458, "Parameter Is Read-Only"},
    {459, "Aggregate operation not allowed"},
    {460, "Only aggregate operation allowed"},
    {461, "Unsupported transport"},
    {462, "Destination unreachable"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Time-out"},
    {505, "RTSP Version not supported"},
    {551, "Option not supported"},
};

} // namespace

// Index 2 reads rows[1], which is 200 "OK". Both 0 and noResponse (100) lie outside 1..44 and give
// null.
const zelRTSPStatusRow* zelRTSPStatusTable::row(zelUInt8 index) {
    if (index < 1 || index > rowCount)
        return nullptr;
    return &rows[index - 1];
}

// Searches from the top and adds 1 to the array position: 404 is at position 14 and returns 15. A
// code without a row, such as 409, returns 0, which row in turn answers with null.
zelUInt8 zelRTSPStatusTable::indexOf(zelUInt16 code) {
    for (zelUInt8 i = 0; i < rowCount; ++i) {
        if (rows[i].code == code)
            return static_cast<zelUInt8>(i + 1);
    }
    return 0;
}
