#pragma once
// What the send procedure, the web transport and the bug-tracker submitters
// share: the progress states of a web send, which drive the progress window,
// and the outcome of a bug-tracker dialogue.
#include <cstdint>

namespace kv::crashreport {

// Order fixed: the progress window's table is indexed by it.
enum TSendState : std::uint8_t {
    ssConnecting,
    ssConnected,
    ssLogin,
    ssSelectProject,
    ssSearching,
    ssModifying,
    ssSending,
    ssSent,
    ssDisconnecting,
    ssDisconnected
};

// Order fixed.
enum TSendResult : std::uint8_t {
    srOK,
    srBugClosed,
    srUnknownError,
    srInvalidLogin,
    srInvalidSelection,
    srInvalidSearch,
    srInvalidInsert,
    srInvalidModify
};

} // namespace kv::crashreport
