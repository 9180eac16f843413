/*
 * Builds the model settings from the process environment and the text of model.conf. Loading takes
 * one snapshot of the environment, uses it to find the file, and hands both to the reader, which
 * parses the file into a key map and looks each setting up in the environment first. Unusable
 * lines and time limits become warnings, if the caller passed a list for them, and the defaults
 * stay in place. Language codes are stored in lower case with hyphens, and the lookups by language
 * rely on that form.
 */
#include "lumisk/llm/ModelConfiguration.hpp"

#include <unistd.h>  // environ

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "lumisk/text/Text.hpp"

namespace lumisk::llm {
namespace {

// The closing underscore keeps the general LUMISK_EMBEDDING_MODEL key from being taken for a
// per-language one.
constexpr std::string_view kEmbeddingPrefix = "LUMISK_EMBEDDING_MODEL_";

std::string trim(std::string_view s)
{
    const auto isBlank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
    return std::string(s);
}

// A server URL without the '/' its path may end in, so that the endpoints join to it; a '/' that ends
// its query or its fragment belongs to them.
std::string withoutTrailingSlash(std::string url)
{
    // Once a '?' or '#' occurs, the URL is left wholly as it is; otherwise every closing '/' goes,
    // so "/v1//" ends as "/v1".
    if (url.find_first_of("?#") == std::string::npos)
        while (!url.empty() && url.back() == '/') url.pop_back();
    return url;
}

// Folds ASCII letters only, whatever the locale, and leaves the bytes of other UTF-8 characters
// untouched.
std::string lower(std::string s)
{
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// "DE" -> "de", "ZH_HANS" -> "zh-hans".
std::string languageFromKeySuffix(std::string_view suffix)
{
    std::string code = lower(std::string(suffix));
    for (char& c : code)
        if (c == '_') c = '-';
    return code;
}

// Reads KEY=VALUE lines into a map. Numbers in warnings count every line, blank ones and comments
// included, so they match what an editor shows; warnings may be null.
std::map<std::string, std::string> parseConf(std::string_view text, std::vector<std::string>* warnings)
{
    std::map<std::string, std::string> values;
    std::istringstream in{std::string(text)};
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        // Also drops the '\r' that getline leaves at the end of a CRLF line.
        const std::string t = trim(line);
        // A '#' starts a comment only at the front of a line; after a value it is part of the
        // value.
        if (t.empty() || t.front() == '#') continue;
        // The first '=' splits the line, so a value may itself contain '='.
        const auto eq = t.find('=');
        if (eq == std::string::npos) {
            if (warnings) warnings->push_back("model.conf line " + std::to_string(number) + " has no '='");
            continue;
        }
        std::string key = trim(std::string_view(t).substr(0, eq));
        std::string value = trim(std::string_view(t).substr(eq + 1));
        // Removes one pair of quotes after trimming, so blanks inside them survive. The size test
        // keeps a lone '"' from counting as both the opening and the closing one.
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);
        if (key.rfind("LUMISK_", 0) != 0) {
            // A pasted header, a URL with its password or a curl line lands here: the line may hold a
            // secret, so the warning names where it is and nothing of what it says.
            if (warnings)
                warnings->push_back(
                    "model.conf line " + std::to_string(number) +
                    " isn't a LUMISK_ setting and is skipped (its text isn't shown: it may hold "
                    "a secret)");
            continue;
        }
        // A key given twice keeps its last value.
        values[key] = value;
    }
    return values;
}

// Accepts a number above 0 and up to 86400, one day; in every other case target keeps the default
// it came with. An unset or empty setting is skipped without a warning.
void readSeconds(const std::optional<std::string>& text, const char* key, double& target,
                 std::vector<std::string>* warnings)
{
    if (!text || text->empty()) return;
    char* end = nullptr;
    const double v = std::strtod(text->c_str(), &end);
    // strtod stops at the first character it can't use: "30s" leaves end at 's' and is refused,
    // "1e3" is read whole as 1000. Text such as "nan" or "inf" does parse, hence the isfinite
    // test.
    if (end == text->c_str() || *end != '\0' || !std::isfinite(v) || v <= 0 || v > 86400) {
        if (warnings) warnings->push_back(std::string(key) + " is not a number of seconds: kept the default");
        return;
    }
    target = v;
}

}  // namespace

// The language's own entry decides when there is one, even an empty one: that gives nullopt, not
// the default model.
std::optional<std::string> ModelConfiguration::embeddingModel(std::string_view language) const
{
    const auto it = embeddingModelsByLanguage.find(lower(std::string(language)));
    const std::string& name = it != embeddingModelsByLanguage.end() ? it->second : defaultEmbeddingModel;
    if (name.empty()) return std::nullopt;
    return name;
}

// Names the setting that embeddingModel takes its answer from, by turning the stored code back
// into its key: "zh-hans" gives LUMISK_EMBEDDING_MODEL_ZH_HANS. It must stay the reverse of
// languageFromKeySuffix.
std::string ModelConfiguration::embeddingModelSetting(std::string_view language) const
{
    const std::string code = lower(std::string(language));
    if (!embeddingModelsByLanguage.contains(code)) return "LUMISK_EMBEDDING_MODEL";
    std::string setting(kEmbeddingPrefix);
    for (const char c : code)
        setting += c == '-' ? '_' : (c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
    return setting;
}

ModelConfiguration readModelConfiguration(const Environment& environment, std::string_view confText,
                                          std::vector<std::string>* warnings)
{
    const auto conf = parseConf(confText, warnings);
    // The environment wins over the file, also when it sets a key to an empty value.
    const auto get = [&](const std::string& key) -> std::optional<std::string> {
        // Environment values are trimmed but keep their quotes; those of the file were trimmed and
        // unquoted by parseConf.
        if (auto it = environment.find(key); it != environment.end()) return trim(it->second);
        if (auto it = conf.find(key); it != conf.end()) return it->second;
        return std::nullopt;
    };

    ModelConfiguration c;
    // An unset key leaves the field's default, while a key set to an empty value overwrites it
    // with "".
    if (auto v = get("LUMISK_MODEL_URL")) c.baseURL = withoutTrailingSlash(*v);
    if (auto v = get("LUMISK_EMBEDDING_URL")) c.embeddingBaseURL = withoutTrailingSlash(*v);
    if (auto v = get("LUMISK_MODEL")) c.model = *v;
    if (auto v = get("LUMISK_EMBEDDING_MODEL")) c.defaultEmbeddingModel = *v;
    if (auto v = get("LUMISK_API_KEY")) c.apiKey = *v;
    readSeconds(get("LUMISK_MODEL_CONNECT_TIMEOUT"), "LUMISK_MODEL_CONNECT_TIMEOUT", c.connectTimeoutSeconds,
                warnings);
    readSeconds(get("LUMISK_MODEL_IDLE_TIMEOUT"), "LUMISK_MODEL_IDLE_TIMEOUT", c.idleTimeoutSeconds,
                warnings);
    readSeconds(get("LUMISK_MODEL_CHAT_DEADLINE"), "LUMISK_MODEL_CHAT_DEADLINE", c.chatDeadlineSeconds,
                warnings);
    readSeconds(get("LUMISK_MODEL_EMBEDDING_DEADLINE"), "LUMISK_MODEL_EMBEDDING_DEADLINE",
                c.embeddingDeadlineSeconds, warnings);
    readSeconds(get("LUMISK_MODEL_LIST_TIMEOUT"), "LUMISK_MODEL_LIST_TIMEOUT", c.availabilityTimeoutSeconds,
                warnings);

    // Per-language keys: the file's first, then the environment's, which override them.
    for (const auto* source : {&conf, &environment})
        for (const auto& [key, value] : *source)
            if (key.rfind(kEmbeddingPrefix, 0) == 0 && key.size() > kEmbeddingPrefix.size())
                c.embeddingModelsByLanguage[languageFromKeySuffix(key.substr(kEmbeddingPrefix.size()))] =
                    trim(value);
    return c;
}

std::string modelConfPath(const Environment& environment)
{
    // A relative XDG_CONFIG_HOME is invalid by the base-directory rules and is ignored.
    if (auto it = environment.find("XDG_CONFIG_HOME");
        it != environment.end() && !it->second.empty() && it->second.front() == '/')
        return it->second + "/lumisk/model.conf";
    // Without HOME the path begins at "/.config".
    const auto home = environment.find("HOME");
    return (home != environment.end() ? home->second : std::string()) + "/.config/lumisk/model.conf";
}

Environment processEnvironment()
{
    Environment env;
    // environ ends with a null pointer and can itself be null, as after clearenv.
    for (char** p = environ; p && *p; ++p) {
        const std::string_view entry(*p);
        const auto eq = entry.find('=');
        // Entries without '=' are skipped, and emplace keeps the first of two entries with the
        // same name.
        if (eq != std::string_view::npos) env.emplace(entry.substr(0, eq), entry.substr(eq + 1));
    }
    return env;
}

ModelConfiguration loadModelConfiguration(std::vector<std::string>* warnings)
{
    const Environment env = processEnvironment();
    std::string text;
    // A file that can't be opened leaves text empty, and the settings then come from the
    // environment and the defaults, with no warning.
    if (std::ifstream file(modelConfPath(env), std::ios::binary); file) {
        std::ostringstream out;
        out << file.rdbuf();
        text = out.str();
    }
    return readModelConfiguration(env, text, warnings);
}

}  // namespace lumisk::llm
