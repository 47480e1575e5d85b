#pragma once

// The system socket calls the engine's socket classes stand on. The platform
// layer implements them; nothing above it sees the system's headers. Failures
// return -1 (or false) and leave the system's error in errno.

#include "common/utils/inetAddress.h"
#include "runtime/zelTypes.h"

#include <cstddef>
#include <string>
#include <vector>

namespace zel::sys {

using zel::common::utils::inetAddress;

constexpr int invalidSocket = -1;
constexpr int socketStream = 1;   // TCP
constexpr int socketDatagram = 2; // UDP

// Every socket is made close-on-exec; IPv4 unless the family says IPv6
// (inetAddress::familyInet6). An IPv6 socket carries IPv6 only.
int openSocket(int type, zelUInt16 family = inetAddress::familyInet);
int closeSocket(int handle);
int shutdownSocket(int handle); // both directions

// Binding, connecting and sending to an address that is neither a valid IPv4
// nor a valid IPv6 address fail with EAFNOSUPPORT; the system refuses an
// address of the other family than the socket's.
int bindSocket(int handle, const inetAddress& address);
int listenSocket(int handle, int backlog);
int acceptSocket(int handle, inetAddress* peer); // the new handle, or -1
int connectSocket(int handle, const inetAddress& address);
int localAddress(int handle, inetAddress& out);

// Sends never raise a signal when the peer has gone; they fail with EPIPE.
long sendData(int handle, const void* data, std::size_t length, int flags);
// One piece of a gathered send.
struct sendPiece {
    const void* data;
    std::size_t length;
};
// The pieces in their order in one call (as far as the system takes them): the bytes sent.
// At most maxSendPieces pieces are looked at.
constexpr std::size_t maxSendPieces = 64;
long sendPieces(int handle, const sendPiece* pieces, std::size_t count);
long receiveData(int handle, void* buffer, std::size_t size, int flags);
long sendDatagram(int handle, const void* data, std::size_t length, const inetAddress& to);
long receiveDatagram(int handle, void* buffer, std::size_t size, inetAddress* from);

int setNonBlocking(int handle, bool on);
int setReuseAddress(int handle, bool on);
int setLinger(int handle, bool on, int seconds);
int getLinger(int handle, bool& on);
int setBufferSize(int handle, bool sendSide, int bytes);
int getBufferSize(int handle, bool sendSide, int& bytes);
int getSocketType(int handle, int& type); // socketStream or socketDatagram
// inetAddress::familyInet or familyInet6; 0 when the system cannot tell.
zelUInt16 getSocketFamily(int handle);
int maxDatagramSize();                    // largest UDP payload over IPv4

int setMulticastInterface(int handle, zelUInt32 hostOrderIp);
int setMulticastTtl(int handle, int ttl);
int setMulticastLoop(int handle, bool on);
int addMembership(int handle, zelUInt32 group, zelUInt32 interfaceIp); // host order
int dropMembership(int handle, zelUInt32 group, zelUInt32 interfaceIp);

int interfaceAddresses(std::vector<inetAddress>& out);

// First IPv4 address of a host name, in host order.
bool lookupHost(const char* name, zelUInt32& hostOrderIp);
// First IPv6 address of a host name, in network order.
bool lookupHost6(const char* name, zelUInt8 bytes[16]);
// Every stream address of a host name or literal, of either family, in the order the system
// prefers them, each with the port; false when there is none.
bool lookupHostAddresses(const char* name, zelUInt16 port, std::vector<inetAddress>& out);
// An IPv6 literal ("::1", "2001:db8::7", "::ffff:10.0.0.1") to its bytes; false for any other text.
bool parseIp6(const char* text, zelUInt8 bytes[16]);
// The shortest text of an IPv6 address.
std::string formatIp6(const zelUInt8 bytes[16]);
bool reverseLookup(const inetAddress& address, std::string& name);
bool localHostName(std::string& name);

// One readiness check of several sockets. `want` and `ready` use bit 1 for
// reading and bit 2 for writing; a socket in error or hung up reports ready
// for what it waited for, so that the next call on it tells what happened.
struct pollEntry {
    int handle;
    zelUInt8 want;
    zelUInt8 ready;
};
constexpr zelUInt8 pollRead = 1;
constexpr zelUInt8 pollWrite = 2;
// The number of ready entries, 0 at the time-out, -1 on failure.
int pollSockets(pollEntry* entries, std::size_t count, int timeoutMs);

// A set of sockets that the system keeps watching between waits, so that a wait costs what
// is ready rather than what is watched. Each watched socket carries a key of the caller's.
// -1 when none could be made.
int createEventSet();
void closeEventSet(int set);
// Watches the socket for `want` (pollRead, pollWrite) with that key; `known` says whether the
// set watches it already. want 0 stops watching it. 0, or -1 on failure.
int watchInEventSet(int set, int handle, zelUInt8 want, zelUInt64 key, bool known);
struct readyEvent {
    zelUInt64 key;
    zelUInt8 ready; // as pollEntry's: an error or hang-up reports both bits
};
// Waits for ready sockets: their number (at most capacity), 0 at the time-out, -1 on failure.
int waitOnEventSet(int set, readyEvent* out, std::size_t capacity, int timeoutMs);

// A handle that a poll can wait on beside sockets and that another thread makes readable:
// how a thread blocked on its sockets hears of new work at once. -1 when none could be made.
int createWakeHandle();
void signalWakeHandle(int handle);
// Makes the handle unreadable again until the next signal.
void drainWakeHandle(int handle);
void closeWakeHandle(int handle);

} // namespace zel::sys
