// Codes of the link between the console and the suite's IM client on the same
// desktop: the window messages the console's hidden window takes, and the answer
// codes a client puts in a copy-data message.
#pragma once

#include <cstdint>

inline constexpr int WM_CLOSE = 0x0010;
inline constexpr int WM_COPYDATA = 0x004A;

inline constexpr std::uint32_t IPC_AnswerHandshake = 0xC2001;
inline constexpr std::uint32_t IPC_AnswerLogined = 0xC2002;
inline constexpr std::uint32_t IPC_AnswerLoginID = 0xC2003;
inline constexpr std::uint32_t IPC_AnswerTalkTo = 0xC2004;
inline constexpr std::uint32_t IPC_AnswerGetVer = 0xC2005;
inline constexpr std::uint32_t IPC_AnswerDeleteMeetRoom = 0xC2101;
inline constexpr std::uint32_t IPC_AnswerChangeMeetRoom = 0xC2102;
inline constexpr std::uint32_t IPC_AnswerCommitOrgChange = 0xC2103;
