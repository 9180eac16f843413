// The studio's readers in a process whose address space is limited, for the tests of what they do when
// memory runs out:
//
//   limited_studio <headroom MiB> open <project file>
//   limited_studio <headroom MiB> ask <model server URL> embed|schema
//
// Once the studio is set up, the process may take <headroom MiB> more address space than it holds
// (RLIMIT_AS), however much Qt and the libraries have mapped by then. "open" opens the file as the
// studio does and prints "opened", or the alert it shows as "alert: …", "informative: …" and
// "details: …" lines. "ask" asks the server through the studio's model client (embeddings of one
// text, or an answer to a JSON schema) and prints "answered" or "error: <message>". It exits 0 once
// it has printed what happened; a failed allocation that escapes ends it as std::terminate does.

#include <sys/resource.h>

#include <QApplication>
#include <QCoro/QCoroTask>
#include <QSettings>
#include <QTemporaryDir>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

#include "app/DocumentController.hpp"
#include "app/StudioApplication.hpp"
#include "screens/Screens.hpp"
#include "services/AsyncModelClient.hpp"
#include "ui/Alerts.hpp"

namespace {

void say(const QString& line)
{
    std::printf("%s\n", line.toUtf8().constData());
    std::fflush(stdout);
}

// The process's address space now, from /proc/self/status (VmSize, in KiB).
std::uint64_t addressSpaceBytes()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmSize:", 0) == 0) return std::stoull(line.substr(7)) * 1024;
    return 0;
}

bool limitAddressSpace(std::uint64_t headroomMiB)
{
    const std::uint64_t now = addressSpaceBytes();
    if (now == 0) return false;
    const rlimit limit{now + (headroomMiB << 20), now + (headroomMiB << 20)};
    return ::setrlimit(RLIMIT_AS, &limit) == 0;
}

// What asking `what` of the client came to: "answered" or "error: <message>".
QCoro::Task<std::string> askOnce(const lumisk::services::AsyncModelClient& client, bool embed)
{
    // Arguments made before each co_await: GCC 12 can't take string literals in one.
    std::optional<lumisk::Error> failure;
    if (embed) {
        std::vector<std::string> texts{std::string("one text")};
        std::string language("en");
        const auto vectors = co_await client.sentenceEmbeddings(std::move(texts), std::move(language));
        if (!vectors) failure = vectors.error();
    } else {
        lumisk::wire::Value schema(
            lumisk::wire::Object{{std::string("type"), lumisk::wire::Value(std::string("array"))}});
        std::string instructions, prompt("Numbers, please."), name("Numbers");
        const auto value = co_await client.respondWithSchema(std::move(instructions), std::move(prompt),
                                                             std::move(name), std::move(schema));
        if (!value) failure = value.error();
    }
    co_return failure ? "error: " + failure->message() : std::string("answered");
}

int ask(const QString& url, const QString& what)
{
    lumisk::llm::ModelConfiguration configuration;
    configuration.baseURL = url.toStdString();
    configuration.model = "stand-in";
    configuration.defaultEmbeddingModel = "stand-in";
    const lumisk::services::AsyncModelClient client(
        std::make_shared<const lumisk::llm::ModelClient>(std::move(configuration)));
    say(QString::fromStdString(QCoro::waitFor(askOnce(client, what == QStringLiteral("embed")))));
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    if (argc < 4 || argc != (QByteArray(argv[2]) == "ask" ? 5 : 4)) {
        say(QStringLiteral(
            "usage: limited_studio <headroom MiB> open <project file> | ask <url> embed|schema"));
        return 2;
    }
    QApplication::setOrganizationName(QStringLiteral("LumiskTests"));
    QApplication::setApplicationName(QStringLiteral("LimitedStudio"));
    QTemporaryDir settings;
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settings.path());
    const std::uint64_t headroom = std::stoull(argv[1]);
    const QString mode = QString::fromLocal8Bit(argv[2]);
    const QString argument = QString::fromLocal8Bit(argv[3]);

    if (mode == QStringLiteral("ask")) {
        if (!limitAddressSpace(headroom)) return 3;
        return ask(argument, QString::fromLocal8Bit(argv[4]));
    }

    lumisk::ui::Alerts::setResponder([](const lumisk::ui::AlertSpec& spec) {
        say(QStringLiteral("alert: ") + spec.text);
        say(QStringLiteral("informative: ") + spec.informativeText);
        say(QStringLiteral("details: ") + spec.detailedText);
        return spec.cancelButton;
    });
    lumisk::screens::registerAllScreens();
    lumisk::app::StudioApplication studio;
    studio.setQuitHandler([] {});
    if (!limitAddressSpace(headroom)) return 3;
    const bool opened = QCoro::waitFor(studio.documents()->openDocumentReportingErrors(argument, nullptr));
    if (opened) say(QStringLiteral("opened"));
    return 0;
}
