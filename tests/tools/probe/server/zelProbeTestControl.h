#pragma once

#include "platform/com/zelDispatch.h"

// The identity and description of the probe's test control, shared by the server and the tests
// that drive it.

inline constexpr CLSID CLSID_ProbeTestControl = {
    0x5B3C9E21, 0x7D4A, 0x4F0B, {0x9C, 0x61, 0x2E, 0x8A, 0x4D, 0x7F, 0x1B, 0x30}};
inline constexpr IID IID_IProbeTestControl = {
    0x5B3C9E22, 0x7D4A, 0x4F0B, {0x9C, 0x61, 0x2E, 0x8A, 0x4D, 0x7F, 0x1B, 0x30}};
inline constexpr IID DIID_ProbeTestControlEvents = {
    0x5B3C9E23, 0x7D4A, 0x4F0B, {0x9C, 0x61, 0x2E, 0x8A, 0x4D, 0x7F, 0x1B, 0x30}};

constexpr const char* kProbeTestProgId = "KemroProbe.TestControl.1";
constexpr const char* kProbeTestVersionIndependentProgId = "KemroProbe.TestControl";
