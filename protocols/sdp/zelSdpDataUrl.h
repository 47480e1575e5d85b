#pragma once

#include <cstddef>
#include <string>

// A session description that comes inline in its location: "data:application/sdp;base64,"
// followed by the Base64 of the SDP text. The body comes from outside, so its length is checked
// before anything is decoded, and the text it decodes to is bounded.

// The longest session description taken, from a location or from a local file.
constexpr std::size_t zelMaxSdpBytes = 65535;

// The SDP text of such a location, up to the first zero byte its body decodes to; false when
// the location is not one, or its body decodes to no bytes or to more than zelMaxSdpBytes.
bool readSdpDataUrl(const std::string& url, std::string& text);
// The location that carries the SDP text as it is.
std::string writeSdpDataUrl(const std::string& text);
