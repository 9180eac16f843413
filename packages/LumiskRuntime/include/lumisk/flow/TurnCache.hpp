#pragma once
// The finished turns of a conversational flow, kept in the flow's package folder (under "turns/") so
// that the next run of the conversation replays them, trace and all, instead of asking the model
// again: earlier replies never change under the user, and each new message costs one model run.
//
// A turn is found by a key made of the flow's compiled flow and the messages up to and
// including the turn's own: a changed flow or an edited earlier message never replays an old reply.
// Files are written whole (a temporary file renamed into place), readable by the owner only.
//
// A kept file is outside input: it is read with a size limit and checked field by field; one that
// can't be read is reported, and the caller runs the turn again.
//
// Not shared between threads; two runners on one folder at once may each write a turn, the last
// rename wins, and either file is whole.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "lumisk/core/Error.hpp"
#include "lumisk/flow/FlowOutput.hpp"

namespace lumisk::flow {

// A finished turn as it is kept: its result and what it printed (event times are not kept).
struct CachedTurn {
    std::string result;
    TurnRecording recording;
};

// Kept turn files of at most this size are read.
inline constexpr std::size_t kMaxCachedTurnBytes = std::size_t{64} << 20;

// The SHA-256 of `bytes` as 64 lower-case hexadecimal digits.
std::string sha256Hex(std::string_view bytes);

class TurnCache {
public:
    // The cache of the flow whose compiled flow encodes to `specJson`, in `packageDirectory`.
    TurnCache(std::filesystem::path packageDirectory, std::string_view specJson);

    // The key of the turn that answers the last of `messages` after the ones before it.
    std::string key(std::span<const std::string> messages) const;

    std::filesystem::path fileOf(const std::string& key) const;

    // The kept turn; nothing when none is kept under the key. Fails (Error::io or Error::badInput,
    // naming the file and the cause) when a file is there but can't be read as a turn.
    Result<std::optional<CachedTurn>> load(const std::string& key) const;

    // Keeps a turn, creating the folders it needs. Fails with Error::io naming the file and the cause.
    Status store(const std::string& key, const CachedTurn& turn) const;

private:
    std::filesystem::path folder_;
    std::string specDigest_;
};

}  // namespace lumisk::flow
