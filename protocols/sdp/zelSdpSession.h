#pragma once

#include "protocols/sdp/zelSdpMedia.h"

#include <memory>
#include <string>
#include <vector>

// The o= line.
struct zelSdpOrigin {
    // Sessions the system describes name the host as its own clients reach it.
    static constexpr const char* defaultAddress = "localhost";

    zelSdpOrigin(); // ids from the calendar time now
    std::string networkType = "IN";
    std::string addressType = "IP4";
    std::string address = defaultAddress;
    zelInt64 sessionId = 0;
    zelInt64 sessionVersion = 0;
    std::string username = "-";
};

// The t= line.
struct zelSdpTime {
    zelUInt32 start = 0;
    zelUInt32 stop = 0;
};

// a=ISMA-compliance:profile,lowest major.minor,authoring major.minor
struct zelSdpIsmaCompliance {
    zelUInt8 present = 0;
    zelUInt8 profile = 0;
    zelUInt8 lowestMajor = 0;
    zelUInt8 lowestMinor = 0;
    zelUInt8 authoringMajor = 0;
    zelUInt8 authoringMinor = 0;
};

// One session description with its media descriptions.
struct zelSdpSession {
    static constexpr size_t maxUriLength = 255;
    static constexpr const char* defaultInfo = "MPEG-4 presentation";

    // No contact (e=, p=) or page (u=) line: a session carries one only when someone set it,
    // as a description invents no address or number that leads nowhere.
    zelSdpSession();
    // A session describing a movie file: the name is the file's name without
    // its folders. clockEsId is kept only when hasControl is 1.
    zelSdpSession(const std::string& fileName, zelUInt8 withControl, zelUInt32 clockStream);
    // Copies every field and every media description; the free attribute line too.
    zelSdpSession(const zelSdpSession& other);
    zelSdpSession& operator=(const zelSdpSession&) = delete;
    ~zelSdpSession();

    // A null text leaves that part as it is; the address is kept with "IN" "IP4".
    void setOrigin(const char* username, zelInt64 sessionId, zelInt64 sessionVersion,
                   const char* address);
    void setName(const std::string& text) { name = text; }
    void setInfo(const std::string& text) { info = text; }
    void setEmail(const std::string& text) { email = text; }
    void setPhone(const std::string& text) { phone = text; }
    // Stores the text as a URI the SDP grammar reads back: back slashes become
    // "/", blanks and every character a URI cannot hold a "%" escape. A text
    // whose escaped form passes maxUriLength characters empties the field.
    void setUri(const std::string& text);
    // Aggregate control; -1 for an empty text.
    int setControl(const std::string& text);
    // The group number, and for a number other than 0 the control text "group<n>".
    void setGroup(zelUInt32 number);
    void setRange(double seconds) { range = seconds; }
    double getRange() const { return range; }

    zelUInt8 version = 0;
    zelUInt8 hasControl = 0;
    zelSdpOrigin origin;
    std::string uri;
    std::string phone;
    std::string name;
    std::string email;
    std::string info;
    zelUInt32 groupNumber = 0;
    zelUInt32 clockEsId = 0;
    double range = -1.0;
    zelSdpTime time;
    zelSdpBandwidth bandwidth;
    zelSdpConnection connection;
    zelSdpIsmaCompliance isma;
    std::vector<zelUInt8> iod; // empty when there is none
    std::string control;       // empty when there is none
    std::string attribute;     // the one free line, "X-" included
    std::vector<std::unique_ptr<zelSdpMedia>> media;
};
