#pragma once
// Where the local model server is and how to talk to it: a plain value, safe to copy and share.
//
// Read by one helper shared by the studio, the flow runner and generated packages. Sources, highest
// first: the process environment, then `$XDG_CONFIG_HOME/lumisk/model.conf` (`~/.config/...` when
// XDG_CONFIG_HOME is unset), then the defaults below. The conf file holds `KEY=value` lines with the same
// key names; blank lines and lines starting with '#' are skipped, values may be wrapped in double quotes.
//
// Keys:
//   LUMISK_MODEL_URL             base URL of the OpenAI-compatible API (default http://127.0.0.1:8080/v1).
//                                Set to an empty value to turn the model off: availability is then
//                                `notConfigured` and no request is sent.
//   LUMISK_MODEL                 chat model; empty = the first model the server lists.
//   LUMISK_EMBEDDING_MODEL       embedding model for every language; empty/unset = no embeddings.
//   LUMISK_EMBEDDING_MODEL_<LANG> embedding model for one language, overriding the one above. LANG is
//                                the BCP-47 code upper-cased with '-' written '_' (…_DE, …_ZH_HANS).
//                                An empty value means "no embedding for this language".
//   LUMISK_EMBEDDING_URL         base URL for embeddings when another server serves them (a llama.cpp
//                                server runs one model); empty/unset = LUMISK_MODEL_URL.
//   LUMISK_API_KEY               optional bearer token. A secret: it is only ever sent as the
//                                Authorization header and never appears in an error text or log.
//   LUMISK_MODEL_CONNECT_TIMEOUT seconds to establish a connection (default 10).
//   LUMISK_MODEL_IDLE_TIMEOUT    seconds without a received byte before a request is abandoned
//                                (default 300; a non-streamed answer arrives only when complete).
//   LUMISK_MODEL_CHAT_DEADLINE   seconds a chat request may take in all, streamed or not (default 900).
//   LUMISK_MODEL_EMBEDDING_DEADLINE seconds one embedding batch may take in all (default 300).
//   LUMISK_MODEL_LIST_TIMEOUT    seconds the model list (the availability probe) may take (default 3).

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumisk::llm {

struct ModelConfiguration {
    // Base URL without a trailing slash, e.g. "http://127.0.0.1:8080/v1". Empty = not configured.
    std::string baseURL = "http://127.0.0.1:8080/v1";

    // Chat model name sent as "model". Empty: the first id of GET {base}/models.
    std::string model;

    // Embedding model for languages without their own entry; empty = none.
    std::string defaultEmbeddingModel;

    // Per-language embedding models by lower-case BCP-47 code ("de", "zh-hans"). An empty value
    // switches embeddings off for that language even when a default exists.
    std::map<std::string, std::string> embeddingModelsByLanguage;

    // Base URL for POST /embeddings; empty = baseURL.
    std::string embeddingBaseURL;

    // Bearer token (for both URLs); empty = no Authorization header.
    std::string apiKey;

    // Time allowed to open the TCP (and TLS) connection.
    double connectTimeoutSeconds = 10.0;

    // Time without any received byte after which a request ends with an error. Checked about once a
    // second by libcurl, so values below one second act as roughly one second.
    double idleTimeoutSeconds = 300.0;

    // Timeout (connect and whole request) of the availability probe GET {base}/models.
    double availabilityTimeoutSeconds = 3.0;

    // Overall deadline of one chat request: the idle timeout alone never ends a server that keeps
    // sending keep-alives or text without end.
    double chatDeadlineSeconds = 900.0;

    // Overall deadline of one POST {base}/embeddings batch.
    double embeddingDeadlineSeconds = 300.0;

    // Largest reply body accepted; a bigger one is an error, never buffered further.
    std::size_t maxReplyBytes = 32u * 1024u * 1024u;

    // Texts per POST {base}/embeddings request.
    std::size_t embeddingBatchSize = 64;

    // Tool-calling rounds (a model reply asking for tools, answered by the handlers) before the loop
    // stops and returns the model's last text.
    int maxToolRounds = 8;

    // True when a base URL is set.
    bool isConfigured() const { return !baseURL.empty(); }

    // The base URL embeddings are asked of.
    const std::string& embeddingServerURL() const
    {
        return embeddingBaseURL.empty() ? baseURL : embeddingBaseURL;
    }

    // The embedding model for a BCP-47 language code (case-insensitive), or nothing when none is
    // configured for it.
    std::optional<std::string> embeddingModel(std::string_view language) const;

    // The setting that decides embeddingModel(language): "LUMISK_EMBEDDING_MODEL_<LANG>" when the
    // language has its own entry (an empty one too, which switches it off), else
    // "LUMISK_EMBEDDING_MODEL". LANG is the code upper-cased with '-' written '_'.
    std::string embeddingModelSetting(std::string_view language) const;
};

// A snapshot of environment variables, name -> value.
using Environment = std::map<std::string, std::string>;

// Builds a configuration from an environment and the text of a model.conf (empty when there is none).
// Unreadable lines and bad numbers are skipped and described in *warnings when given; the defaults then
// hold. Never fails.
ModelConfiguration readModelConfiguration(const Environment& environment, std::string_view confText,
                                          std::vector<std::string>* warnings = nullptr);

// The path of model.conf for this process's environment.
std::string modelConfPath(const Environment& environment);

// A snapshot of the process environment.
Environment processEnvironment();

// readModelConfiguration over the process environment and the conf file at modelConfPath(); a missing
// or unreadable file counts as empty.
ModelConfiguration loadModelConfiguration(std::vector<std::string>* warnings = nullptr);

}  // namespace lumisk::llm
