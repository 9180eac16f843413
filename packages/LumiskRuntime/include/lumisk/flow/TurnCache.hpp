#pragma once
// The finished turns of a conversational flow, kept in the flow's package folder (under "turns/") so
// that the next run of the conversation replays them, trace and all, instead of asking the model
// again: earlier replies never change under the user, and each new message costs one model run.
//
// A turn is found by a key made of the flow's compiled flow, the model configuration (the servers and
// the model names; never the API key), the conversation it belongs to and the messages up to and
// including the turn's own: a changed flow, another server or model, or an edited earlier message
// never replays an old reply. A conversation is named by an id kept with its first turn; the first
// turn's own key has none, so that the next run of the conversation finds it and, through it, the rest.
// Without a configured chat model the key names the one the server serves; a record per configuration
// beside the turns keeps the name it gave when turns were last kept, for runs that can't ask it.
// Files are written whole (a temporary file renamed into place), readable by the owner only.
//
// The folder is bounded: after each store the least recently used turns beyond the limits go, oldest
// first (a replayed turn counts as used). The model records, a few bytes per configuration, stay.
//
// A kept file is outside input: it is read with a size limit and checked field by field; one that
// can't be read is reported, and the caller runs the turn again.
//
// Not shared between threads; two runners on one folder at once may each write a turn, the last
// rename wins, and either file is whole.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "lumisk/core/Error.hpp"
#include "lumisk/flow/FlowOutput.hpp"
#include "lumisk/llm/ModelConfiguration.hpp"

namespace lumisk::flow {

// A finished turn as it is kept: the conversation it was answered in, its result and what it printed
// (event times are not kept).
struct CachedTurn {
    std::string conversation;
    std::string result;
    TurnRecording recording;
};

// Kept turn files of at most this size are read.
inline constexpr std::size_t kMaxCachedTurnBytes = std::size_t{64} << 20;

// How much a flow's folder keeps; the turn just stored stays even when it alone is larger.
struct TurnCacheLimits {
    std::size_t maxTurns = 1000;
    std::uintmax_t maxBytes = std::uintmax_t{256} << 20;
};

// The SHA-256 of `bytes` as 64 lower-case hexadecimal digits.
std::string sha256Hex(std::string_view bytes);

class TurnCache {
public:
    // The cache of the flow whose compiled flow `flowDigest` names (a digest of its whole text, chunk
    // lists included), in `packageDirectory`, for the model configuration that `modelSetting` names
    // (modelSettingText).
    TurnCache(std::filesystem::path packageDirectory, std::string_view flowDigest,
              std::string_view modelSetting, TurnCacheLimits limits = {});

    // The key of the turn that answers the last of `messages` after the ones before it, in the
    // conversation `conversation` (empty for the first turn, which names the conversation).
    std::string key(std::span<const std::string> messages, std::string_view conversation) const;

    std::filesystem::path fileOf(const std::string& key) const;

    // The kept turn; nothing when none is kept under the key. Fails (Error::io or Error::badInput,
    // naming the file and the cause) when a file is there but can't be read as a turn.
    Result<std::optional<CachedTurn>> load(const std::string& key) const;

    // Keeps a turn, creating the folders it needs, then removes the least recently used turns beyond
    // the limits (a file another runner removes first is no failure). Fails with Error::io naming the
    // file and the cause.
    Status store(const std::string& key, const CachedTurn& turn) const;

    // Marks a kept turn as just used, so that it goes last; a failure is ignored.
    void touch(const std::string& key) const;

private:
    void prune(const std::filesystem::path& kept) const;

    std::filesystem::path folder_;
    std::string specDigest_;
    std::string settingDigest_;
    TurnCacheLimits limits_;
};

// The chat model that answered the turns kept last in `packageDirectory` for `configuration` when it
// names none (the one its server served then): when the server can't be asked, the turns it answered
// are still found under it. Nothing when none is kept or the record can't be read.
std::optional<std::string> keptServedModel(const std::filesystem::path& packageDirectory,
                                           const llm::ModelConfiguration& configuration);

// Keeps `model` beside the turns as the one the server of `configuration` served. Fails with Error::io
// naming the file and the cause.
Status keepServedModel(const std::filesystem::path& packageDirectory,
                       const llm::ModelConfiguration& configuration, std::string_view model);

// What of a model configuration decides an answer, as text: the chat server and model (`chatModel`,
// the configured one or the one the server serves when none is configured), the embedding server and
// models. The API key is left out: it changes no answer and must reach no file.
std::string modelSettingText(const llm::ModelConfiguration& configuration, std::string_view chatModel);

}  // namespace lumisk::flow
