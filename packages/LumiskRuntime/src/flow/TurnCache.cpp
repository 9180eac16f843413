/*
 * Keeps recorded turns as JSON files in a package's "turns" folder, together with small records of
 * the model a server was found to serve. A turn's file is named by TurnCache::key, a digest over
 * the flow, the model setting, the conversation and the messages. store writes a turn through
 * encodeTurn and then prunes the folder, while load reads it back through TurnReader, which must
 * accept just what encodeTurn writes. touch renews a file's time, which is what prune sorts by.
 * The objects hold no turns in memory: the folder is the state they share.
 */
#include "lumisk/flow/TurnCache.hpp"

#include <algorithm>
#include <system_error>
#include <vector>

#include "core/Sha256.hpp"
#include "lumisk/core/AtomicFile.hpp"
#include "lumisk/text/Text.hpp"
#include "lumisk/wire/Json.hpp"

namespace lumisk::flow {
namespace {

using wire::Value;

// Written into each turn and compared in TurnReader::read, which refuses any other number. Raise
// it when encodeTurn changes in a way that read would misunderstand.
constexpr std::int64_t kFormat = 2;

// These words are stored in the files, and consoleKindOf must know each of them: a new kind needs
// a line in both functions, or it would be written as "output" here.
std::string_view consoleKindText(ConsoleKind kind)
{
    switch (kind) {
        case ConsoleKind::step:
            return "step";
        case ConsoleKind::failure:
            return "failure";
        case ConsoleKind::output:
            break;
    }
    return "output";
}

std::optional<ConsoleKind> consoleKindOf(std::string_view text)
{
    if (text == "step") return ConsoleKind::step;
    if (text == "failure") return ConsoleKind::failure;
    if (text == "output") return ConsoleKind::output;
    return std::nullopt;
}

// An absent node or token estimate is left out instead of being written as null, because
// TurnReader::read takes a null there for a field of the wrong type and refuses the turn.
Value encodeTurn(const CachedTurn& turn)
{
    wire::Array events;
    for (const TraceEvent& event : turn.recording.events) {
        wire::Object e{{"kind", event.kind}};
        if (event.node) e.emplace_back("node", *event.node);
        e.emplace_back("detail", event.detail);
        if (event.tokenEstimate) e.emplace_back("tokenEstimate", *event.tokenEstimate);
        events.emplace_back(std::move(e));
    }
    wire::Array console;
    for (const ConsoleLine& line : turn.recording.console)
        console.emplace_back(wire::Object{{"kind", consoleKindText(line.kind)}, {"text", line.text}});
    return wire::Object{{"format", kFormat},
                        {"conversation", turn.conversation},
                        {"result", turn.result},
                        {"events", std::move(events)},
                        {"console", std::move(console)}};
}

// Reads the fields of a kept turn; the error names the first that doesn't fit.
struct TurnReader {
    // Stays set once a field has failed, and the helpers below don't overwrite it. It isn't
    // cleared between reads, so each turn needs a reader of its own.
    std::optional<std::string> problem;

    const Value* member(const Value& object, std::string_view key, const std::string& where)
    {
        const Value* found = object.find(key);
        if (!found && !problem) problem = where + " has no \"" + std::string(key) + "\"";
        return found;
    }
    std::optional<std::string> text(const Value& object, std::string_view key, const std::string& where)
    {
        const Value* found = member(object, key, where);
        if (!found) return std::nullopt;
        if (found->isString()) return found->asString();
        if (!problem) problem = where + "." + std::string(key) + " isn't a text";
        return std::nullopt;
    }
    // The list returned belongs to `object` and is valid as long as that is. Whenever this gives
    // nullptr, `problem` is set.
    const wire::Array* list(const Value& object, std::string_view key)
    {
        const Value* found = member(object, key, "the turn");
        if (!found) return nullptr;
        if (found->type() == Value::Type::array) return &found->asArray();
        if (!problem) problem = "\"" + std::string(key) + "\" isn't a list";
        return nullptr;
    }

    // Takes all the top-level fields first and looks at `problem` once after them, then once or
    // more for each event and console line. A turn is returned whole or not at all, and each empty
    // result leaves a `problem` that load can put in its message.
    std::optional<CachedTurn> read(const Value& root)
    {
        if (!root.isObject()) {
            problem = "it holds no object";
            return std::nullopt;
        }
        const Value* format = member(root, "format", "the turn");
        if (format && !(format->type() == Value::Type::integer && format->asInteger() == kFormat))
            problem = "it was written in another format";
        CachedTurn turn;
        if (auto conversation = text(root, "conversation", "the turn"))
            turn.conversation = std::move(*conversation);
        if (auto result = text(root, "result", "the turn")) turn.result = std::move(*result);
        const wire::Array* events = list(root, "events");
        const wire::Array* console = list(root, "console");
        // This check is what allows the dereferences below: with no problem set, both lists were
        // found.
        if (problem) return std::nullopt;

        for (std::size_t i = 0; i < events->size(); ++i) {
            const Value& e = (*events)[i];
            // Counted from 1 for the reader of the message: the entry at index 0 is "event 1".
            const std::string where = "event " + std::to_string(i + 1);
            TraceEvent event;
            if (auto kind = text(e, "kind", where)) event.kind = std::move(*kind);
            if (auto detail = text(e, "detail", where)) event.detail = std::move(*detail);
            if (const Value* node = e.find("node")) {
                if (node->isString())
                    event.node = node->asString();
                else if (!problem)
                    problem = where + ".node isn't a text";
            }
            if (const Value* tokens = e.find("tokenEstimate")) {
                if (tokens->type() == Value::Type::integer)
                    event.tokenEstimate = tokens->asInteger();
                else if (!problem)
                    problem = where + ".tokenEstimate isn't a whole number";
            }
            if (problem) return std::nullopt;
            turn.recording.events.push_back(std::move(event));
        }
        for (std::size_t i = 0; i < console->size(); ++i) {
            const Value& c = (*console)[i];
            const std::string where = "console line " + std::to_string(i + 1);
            ConsoleLine line;
            const std::optional<std::string> kind = text(c, "kind", where);
            if (auto lineText = text(c, "text", where)) line.text = std::move(*lineText);
            // `kind` may be dereferenced only after this, since text() sets `problem` whenever it
            // returns nothing.
            if (problem) return std::nullopt;
            const std::optional<ConsoleKind> parsed = consoleKindOf(*kind);
            if (!parsed) {
                problem = where + " has an unknown kind";
                return std::nullopt;
            }
            line.kind = *parsed;
            turn.recording.console.push_back(std::move(line));
        }
        return turn;
    }
};

}  // namespace

std::string sha256Hex(std::string_view bytes)
{
    lumisk::detail::Sha256 hash;
    hash.add(bytes);
    return hash.hexDigest();
}

// One text for the settings that tell two configurations apart. A setting not listed here doesn't
// change the text, so it doesn't change the name of the served-model record either. Adding or
// renaming a field changes the digest of each configuration, and records kept under the earlier
// names are no longer found.
std::string modelSettingText(const llm::ModelConfiguration& configuration, std::string_view chatModel)
{
    wire::Object byLanguage;
    for (const auto& [language, model] : configuration.embeddingModelsByLanguage)
        byLanguage.emplace_back(language, model);
    return wire::toJson(wire::Object{{"chatURL", configuration.baseURL},
                                     {"chatModel", std::string(chatModel)},
                                     {"embeddingURL", configuration.embeddingServerURL()},
                                     {"embeddingModel", configuration.defaultEmbeddingModel},
                                     {"embeddingModels", std::move(byLanguage)}});
}

namespace {

// One small record per configuration: not a turn (".json"), so never pruned with them.
std::filesystem::path servedModelFile(const std::filesystem::path& packageDirectory,
                                      const llm::ModelConfiguration& configuration)
{
    // The chat model is passed as empty because it is what the record is there to tell. The path
    // can thus be worked out before the model is known, and the reader and the writer arrive at
    // the same name.
    return packageDirectory / "turns" /
           ("served-" + sha256Hex(modelSettingText(configuration, "")) + ".model");
}

constexpr std::size_t kMaxServedModelBytes = 64 * 1024;

}  // namespace

// Each failure counts as nothing kept: a missing or unreadable file, text that isn't JSON, a
// "model" that is absent, not a string or empty. The caller can't tell these apart and needs
// another way to learn the model.
std::optional<std::string> keptServedModel(const std::filesystem::path& packageDirectory,
                                           const llm::ModelConfiguration& configuration)
{
    const std::filesystem::path file = servedModelFile(packageDirectory, configuration);
    std::error_code error;
    if (!std::filesystem::exists(file, error)) return std::nullopt;
    Result<std::string> bytes = readRegularFile(file, kMaxServedModelBytes);
    if (!bytes) return std::nullopt;
    Result<Value> root = wire::parseJson(*bytes);
    if (!root || !root->isObject()) return std::nullopt;
    const Value* model = root->find("model");
    if (!model || !model->isString() || model->asString().empty()) return std::nullopt;
    return model->asString();
}

// Replaces the record kept earlier for the same configuration. The folder is made first because
// this may run before any turn has been stored. Mode 0600 lets only the file's owner read and
// write it.
Status keepServedModel(const std::filesystem::path& packageDirectory,
                       const llm::ModelConfiguration& configuration, std::string_view model)
{
    const std::filesystem::path file = servedModelFile(packageDirectory, configuration);
    std::error_code error;
    std::filesystem::create_directories(file.parent_path(), error);
    if (error)
        return Error::io("Couldn't make the folder " + text::quotedPath(file.parent_path().string()) + ": " +
                         error.message());
    return writeFileAtomically(file, wire::toJson(wire::Object{{"model", std::string(model)}}), 0600);
}

// The flow's digest is kept as given, while the model setting is hashed here, so `modelSetting` is
// the plain text and not a digest. Nothing is made on disk until store runs.
TurnCache::TurnCache(std::filesystem::path packageDirectory, std::string_view flowDigest,
                     std::string_view modelSetting, TurnCacheLimits limits)
    : folder_(std::move(packageDirectory) / "turns"),
      specDigest_(flowDigest),
      settingDigest_(sha256Hex(modelSetting)),
      limits_(limits)
{
}

// The messages "ab", "c" go in as "2:ab" and "1:c", while "a", "bc" go in as "1:a" and "2:bc",
// though both join to "abc". The order of the messages counts too. Lengths are in bytes.
std::string TurnCache::key(std::span<const std::string> messages, std::string_view conversation) const
{
    // Each text goes in with its length, so that no two conversations hash the same bytes.
    lumisk::detail::Sha256 hash;
    // Changing this line gives each turn a new key, so files stored under the old one are no
    // longer found and stay until prune removes them.
    hash.add("lumisk turn 3\n");
    hash.add(specDigest_);
    hash.add(settingDigest_);
    hash.add("\n");
    hash.add(std::to_string(conversation.size()) + ":");
    hash.add(conversation);
    for (const std::string& message : messages) {
        hash.add("\n");
        hash.add(std::to_string(message.size()) + ":");
        hash.add(message);
    }
    return hash.hexDigest();
}

std::filesystem::path TurnCache::fileOf(const std::string& key) const
{
    return folder_ / (key + ".json");
}

// There are three outcomes: an empty optional when no file exists, a turn, or an error when a file
// is there but can't be read. Unlike keptServedModel, this reports a damaged file. It leaves the
// file's time alone, so a caller that wants the turn to count as recent calls touch.
Result<std::optional<CachedTurn>> TurnCache::load(const std::string& key) const
{
    const std::filesystem::path file = fileOf(key);
    std::error_code error;
    if (!std::filesystem::exists(file, error)) {
        // exists() gives false both for a missing file and for a lookup that failed; only the
        // second sets `error`.
        if (error)
            return Error::io("Couldn't look for the saved turn " + text::quotedPath(file.string()) + ": " +
                             error.message());
        return std::optional<CachedTurn>();
    }
    Result<std::string> bytes = readRegularFile(file, kMaxCachedTurnBytes);
    if (!bytes) return bytes.error();
    Result<Value> root = wire::parseJson(*bytes);
    if (!root)
        return Error::badInput("The saved turn " + text::quotedPath(file.string()) +
                               " isn't JSON: " + root.error().message());
    TurnReader reader;
    std::optional<CachedTurn> turn = reader.read(*root);
    if (!turn)
        return Error::badInput("The saved turn " + text::quotedPath(file.string()) +
                               " can't be read: " + *reader.problem);
    return turn;
}

// Pruning follows a successful write, so a failed one costs no older turn. The result speaks for
// the write alone: files that prune can't remove aren't reported.
Status TurnCache::store(const std::string& key, const CachedTurn& turn) const
{
    std::error_code error;
    std::filesystem::create_directories(folder_, error);
    if (error)
        return Error::io("Couldn't make the folder " + text::quotedPath(folder_.string()) + ": " +
                         error.message());
    const std::filesystem::path file = fileOf(key);
    Status written = writeFileAtomically(file, wire::toJson(encodeTurn(turn)), 0600);
    if (written) prune(file);
    return written;
}

// Makes the turn the newest in prune's order, so that turns in use outlast those merely written
// later. A failure, such as a file already removed, is ignored, since it affects just that order.
void TurnCache::touch(const std::string& key) const
{
    std::error_code ignored;
    std::filesystem::last_write_time(fileOf(key), std::filesystem::file_time_type::clock::now(), ignored);
}

// Goes through the turns from the newest and removes those that no longer fit. One that is too
// large doesn't end the walk: with maxBytes 100 and sizes 60, 50, 30, the first stays, the second
// would make 110 and goes, and the third makes 90 and stays.
void TurnCache::prune(const std::filesystem::path& kept) const
{
    struct Entry {
        std::filesystem::file_time_type time;
        std::uintmax_t bytes;
        std::filesystem::path path;
    };
    std::vector<Entry> entries;
    std::error_code error;
    for (std::filesystem::directory_iterator it(folder_, error), end; !error && it != end;
         it.increment(error)) {
        const std::filesystem::path& path = it->path();
        std::error_code statError;
        if (path.extension() != ".json" || !it->is_regular_file(statError)) continue;
        const auto time = it->last_write_time(statError);
        const std::uintmax_t bytes = it->file_size(statError);
        if (!statError) entries.push_back({time, bytes, path});
    }
    // Newest first; the names break ties so that every runner removes the same turns.
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        return a.time != b.time ? a.time > b.time : a.path < b.path;
    });
    std::size_t turns = 0;
    std::uintmax_t bytes = 0;
    for (const Entry& entry : entries) {
        const bool fits = turns < limits_.maxTurns && bytes + entry.bytes <= limits_.maxBytes;
        // The file just written stays even when it breaks a limit by itself, and its size still
        // counts against the others. The paths compare equal because the iterator and fileOf both
        // build them from folder_.
        if (fits || entry.path == kept) {
            ++turns;
            bytes += entry.bytes;
            continue;
        }
        // A file that can't be removed, perhaps because another process already did so, is left to
        // a later prune.
        std::error_code ignored;
        std::filesystem::remove(entry.path, ignored);
    }
}

}  // namespace lumisk::flow
