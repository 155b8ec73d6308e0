/*
 * Builds the server's options in layers: the defaults, then the INI file given with --config, then
 * --listen and --port. The file's numbers go through one ConfigReader, which gives back the
 * current value when a key is absent or bad and keeps the first problem. Once the file is open,
 * reading therefore runs to the end, and error() decides whether the options or a text are
 * returned. Addresses from the file and from the command line pass through the same normalisation.
 */
#include "serveroptions.h"

#include "outputs.h"

#include <filesystem>
#include <set>

#include <QCommandLineParser>
#include <QFileInfo>
#include <QHostAddress>
#include <QSettings>

namespace ombrix::server {

namespace {

// A double, since the sizes pass through ConfigReader::number(), which works in doubles.
constexpr double kMiB = 1024.0 * 1024.0;

// Reads the values of one configuration file, remembering the first problem.
class ConfigReader
{
public:
    // Only a reference to the settings is kept, so they must outlive the reader; readConfigFile
    // declares them first for that reason.
    ConfigReader(const QString &path, QSettings &settings) : m_path(path), m_settings(settings) {}

    const QString &error() const { return m_error; }
    bool has(const QString &key) const { return m_settings.contains(key); }

    // QSettings splits an unquoted INI value at its commas, and toString() on a list of several
    // parts gives an empty text. Joining the parts keeps what was written: 1,5 arrives as two
    // parts and leaves as "1,5", which number() then refuses as not being a number.
    QString text(const QString &key) const { return m_settings.value(key).toStringList().join(QLatin1Char(',')); }

    std::vector<std::string> list(const QString &key) const
    {
        std::vector<std::string> values;
        for (const QString &value : m_settings.value(key).toStringList()) {
            const QString trimmed = value.trimmed();
            // Empty entries are dropped, so a trailing comma adds nothing and a key without a
            // value gives an empty list.
            if (!trimmed.isEmpty())
                values.push_back(trimmed.toStdString());
        }
        return values;
    }

    // A number in [low, high]; `fallback` when the key is absent or after an error.
    double number(const QString &key, double low, double high, double fallback)
    {
        if (!has(key))
            return fallback;
        bool ok = false;
        const double value = text(key).trimmed().toDouble(&ok);
        if (!ok || !(value >= low && value <= high)) {
            fail(QStringLiteral("%1 must be a number from %2 to %3").arg(key).arg(low).arg(high));
            return fallback;
        }
        return value;
    }

    void fail(const QString &what)
    {
        if (m_error.isEmpty())
            m_error = m_path + QStringLiteral(": ") + what;
    }

private:
    QString m_path;
    QSettings &m_settings;
    QString m_error;
};

const QString kBeamlinePrefix = QStringLiteral("beamline.");

bool isKnownKey(const QString &key)
{
    // Keys have the form section/name, as QSettings gives them. A key that readConfigFile reads
    // must also be listed here or match a pattern below, otherwise a file that uses it is refused
    // as unknown.
    static const std::set<QString> known{
        QStringLiteral("server/listen"),         QStringLiteral("server/port"),
        QStringLiteral("server/maxLineMiB"),     QStringLiteral("server/maxEvents"),
        QStringLiteral("server/maxConnections"), QStringLiteral("server/idleSeconds"),
        QStringLiteral("server/jobMemoryMiB"),   QStringLiteral("server/maxFilesPerList"),
        QStringLiteral("server/maxTextMiB"),     QStringLiteral("server/maxFrameMiB"),
        QStringLiteral("server/dataRoots"),      QStringLiteral("server/outputExtension"),
        QStringLiteral("integration/split"),     QStringLiteral("watcher/pollMs"),
        QStringLiteral("watcher/stableMs"),      QStringLiteral("watcher/multicolumnMs"),
        QStringLiteral("watcher/giveUpMs"),      QStringLiteral("watcher/multicolumnMaxColumns"),
    };
    if (known.count(key))
        return true;
    const auto slash = key.indexOf(QLatin1Char('/'));
    const QString section = key.left(slash);
    const QString name = key.mid(slash + 1);
    // Detector names are open, so here a name only has to be non-empty; its value is checked when
    // it is read.
    if (section == QStringLiteral("incidence"))
        return !name.isEmpty();
    // For example "beamline.X1/diode" splits into the section "beamline.X1" and the name "diode".
    // The size test refuses a section that has the prefix but no tag after it.
    return section.startsWith(kBeamlinePrefix) && section.size() > kBeamlinePrefix.size() &&
           (name == QStringLiteral("monitor") || name == QStringLiteral("transmission") ||
            name == QStringLiteral("diode"));
}

std::chrono::milliseconds milliseconds(double value)
{
    // The cast drops a fraction, so 1.9 becomes 1 ms. The callers pass range-checked values, which
    // fit into a long long.
    return std::chrono::milliseconds(static_cast<long long>(value));
}

// Folders the requests may name: absolute, and resolved through links as the checks resolve the paths.
void readDataRoots(ConfigReader &reader, const std::vector<std::string> &roots, jobs::ServerConfig &config)
{
    // Cleared first, so the folders in the file replace the ones configured before instead of
    // adding to them.
    config.dataRoots.clear();
    for (const std::string &root : roots) {
        const std::filesystem::path path(root);
        std::error_code ec;
        // weakly_canonical also takes a path whose last parts do not exist yet and resolves the
        // links in the part that does. Whether the folder is absolute is asked of the text as
        // given, because the resolved form of a relative path can be absolute too.
        const std::filesystem::path real = std::filesystem::weakly_canonical(path, ec);
        if (!path.is_absolute() || ec) {
            reader.fail(QStringLiteral("server/dataRoots must list absolute folders, not \"%1\"")
                            .arg(QString::fromStdString(root)));
            return;
        }
        std::string text = real.string();
        // "/data/" and "/data" are stored alike; the size test keeps the root folder "/" from
        // becoming an empty text.
        if (text.size() > 1 && text.back() == '/')
            text.pop_back();
        config.dataRoots.push_back(text);
    }
}

void readBeamlines(ConfigReader &reader, QSettings &settings, jobs::ServerConfig &config)
{
    for (const QString &group : settings.childGroups()) {
        if (!group.startsWith(kBeamlinePrefix))
            continue;
        const std::string tag = group.mid(kBeamlinePrefix.size()).toStdString();
        // A beamline the defaults do not know starts from the "default" entry; the keys given replace
        // whole lists.
        jobs::BeamlineKeys keys;
        if (auto it = config.beamlines.find(tag); it != config.beamlines.end())
            keys = it->second;
        else if (auto fallback = config.beamlines.find("default"); fallback != config.beamlines.end())
            keys = fallback->second;
        const QString prefix = group + QLatin1Char('/');
        // Presence is asked separately from the value: an absent key keeps the starting list,
        // while a key with an empty value replaces it with an empty one.
        if (reader.has(prefix + QStringLiteral("monitor")))
            keys.monitor = reader.list(prefix + QStringLiteral("monitor"));
        if (reader.has(prefix + QStringLiteral("transmission")))
            keys.transmission = reader.list(prefix + QStringLiteral("transmission"));
        if (reader.has(prefix + QStringLiteral("diode")))
            keys.diode = reader.list(prefix + QStringLiteral("diode"));
        config.beamlines[tag] = keys;
    }
}

} // namespace

QString normalizedListenAddress(const QString &text)
{
    if (text == QStringLiteral("localhost"))
        return QStringLiteral("127.0.0.1");
    const QHostAddress address(text);
    // toString() gives one spelling per address, so 0:0:0:0:0:0:0:1 becomes ::1. The empty text
    // for a null address is what both callers test before they report an error.
    return address.isNull() ? QString() : address.toString();
}

// The options are taken by value, so a problem found half way leaves the caller's own untouched
// and the partly changed copy is dropped.
std::variant<ServerOptions, QString> readConfigFile(const QString &path, ServerOptions options)
{
    const QFileInfo info(path);
    // QSettings treats a missing file as an empty one and reports no error, so this has to be
    // tested before it is opened.
    if (!info.isFile() || !info.isReadable())
        return path + QStringLiteral(": not a readable file");
    QSettings settings(path, QSettings::IniFormat);
    if (settings.status() != QSettings::NoError)
        return path + QStringLiteral(": not an INI file");
    ConfigReader reader(path, settings);
    // Checked before the values are read: as the first problem is the one kept, a misspelt key is
    // reported ahead of a bad value.
    for (const QString &key : settings.allKeys()) {
        if (!isKnownKey(key))
            reader.fail(QStringLiteral("unknown key %1").arg(key));
    }

    jobs::ServerConfig &config = options.config;
    if (reader.has(QStringLiteral("server/listen"))) {
        const QString address = normalizedListenAddress(reader.text(QStringLiteral("server/listen")).trimmed());
        if (address.isEmpty())
            reader.fail(QStringLiteral("server/listen must be an IP address or localhost"));
        else
            config.listenAddress = address.toStdString();
    }
    config.port = int(reader.number(QStringLiteral("server/port"), 0, 65535, config.port));
    // The file counts in MiB and the field in bytes, so the current value is divided on the way in
    // and every outcome is multiplied on the way out. A current 67108864 bytes goes in as 64 and
    // comes back unchanged when the key is absent.
    options.limits.maxLineBytes = std::size_t(
        reader.number(QStringLiteral("server/maxLineMiB"), 1, 4096, double(options.limits.maxLineBytes) / kMiB) * kMiB);
    config.maxEvents = std::size_t(reader.number(QStringLiteral("server/maxEvents"), 1, 1e6, double(config.maxEvents)));
    options.maxConnections =
        std::size_t(reader.number(QStringLiteral("server/maxConnections"), 1, 4096, double(options.maxConnections)));
    // Seconds in the file, milliseconds in the field: the lowest value, 0.1, gives 100 ms, so the
    // file cannot set the timeout to zero.
    options.limits.idleTimeout =
        milliseconds(1000.0 * reader.number(QStringLiteral("server/idleSeconds"), 0.1, 86400,
                                            double(options.limits.idleTimeout.count()) / 1000.0));
    const auto mebibytes = [&](const char *key, double low, double high, std::size_t current) {
        return std::size_t(reader.number(QLatin1String(key), low, high, double(current) / kMiB) * kMiB);
    };
    // The limits are in MiB as well: 1 << 20 of them are 1 TiB, which needs a 64-bit size_t.
    config.jobMemoryBytes = mebibytes("server/jobMemoryMiB", 64, 1 << 20, config.jobMemoryBytes);
    config.maxTextBytes = mebibytes("server/maxTextMiB", 1, 1024, config.maxTextBytes);
    config.maxFrameBytes = mebibytes("server/maxFrameMiB", 1, 1 << 16, config.maxFrameBytes);
    config.maxFilesPerList =
        std::size_t(reader.number(QStringLiteral("server/maxFilesPerList"), 1, 1e6, double(config.maxFilesPerList)));
    if (reader.has(QStringLiteral("server/dataRoots")))
        readDataRoots(reader, reader.list(QStringLiteral("server/dataRoots")), config);
    if (reader.has(QStringLiteral("server/outputExtension"))) {
        const std::string ext =
            jobs::undotted(reader.text(QStringLiteral("server/outputExtension")).trimmed().toStdString());
        if (const std::string problem = jobs::outputExtensionProblem(ext); !problem.empty())
            reader.fail(QStringLiteral("server/outputExtension %1").arg(QString::fromStdString(problem)));
        else
            config.outputExtension = ext;
    }
    if (reader.has(QStringLiteral("integration/split"))) {
        const QString split = reader.text(QStringLiteral("integration/split")).trimmed().toLower();
        if (split == QStringLiteral("bbox"))
            config.split = jobs::SplitMethod::BBox;
        else if (split == QStringLiteral("none"))
            config.split = jobs::SplitMethod::None;
        else
            reader.fail(QStringLiteral("integration/split must be bbox or none"));
    }
    // childKeys() lists the current group only, without the section name. The group must be closed
    // before the reader is used again, since the reader asks for full names, which would be looked
    // up inside [incidence] otherwise.
    settings.beginGroup(QStringLiteral("incidence"));
    const QStringList detectors = settings.childKeys();
    settings.endGroup();
    for (const QString &detector : detectors) {
        // t0 is a transmission: 0 and 1 would make the correction divide by zero.
        const double t0 = reader.number(QStringLiteral("incidence/") + detector, 1e-9, 1 - 1e-9, -1);
        // The fallback -1 lies outside the accepted range, so it marks a refused value and no
        // entry is stored for it.
        if (t0 > 0)
            config.incidenceT0[detector.toStdString()] = t0;
    }
    config.pollInterval =
        milliseconds(reader.number(QStringLiteral("watcher/pollMs"), 1, 60000, double(config.pollInterval.count())));
    config.stableFor =
        milliseconds(reader.number(QStringLiteral("watcher/stableMs"), 0, 60000, double(config.stableFor.count())));
    config.multicolumnInterval = milliseconds(
        reader.number(QStringLiteral("watcher/multicolumnMs"), 0, 3600000, double(config.multicolumnInterval.count())));
    config.giveUpAfter =
        milliseconds(reader.number(QStringLiteral("watcher/giveUpMs"), 0, 3600000, double(config.giveUpAfter.count())));
    config.multicolumnMaxColumns = std::size_t(reader.number(QStringLiteral("watcher/multicolumnMaxColumns"), 1, 100000,
                                                             double(config.multicolumnMaxColumns)));
    readBeamlines(reader, settings, config);
    if (!reader.error().isEmpty())
        return reader.error();
    return options;
}

std::variant<ServerOptions, UsageText, QString> parseCommandLine(const QStringList &arguments)
{
    QCommandLineParser parser;
    // Makes -port mean --port; by default Qt would read it as the four options p, o, r and t.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.setApplicationDescription(
        QStringLiteral("Integrates the frames that appear in the data folders the Ombrix client names and serves\n"
                       "the newest results to every client that connects. Without options it listens on\n"
                       "127.0.0.1 port 8587; the configuration file is described in docs/server.md."));
    // Our own option rather than Qt's, which adds --help-all and differs between Qt versions.
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")}, QStringLiteral("Show this help."));
    const QCommandLineOption listen(QStringLiteral("listen"), QStringLiteral("IP address or localhost to listen on."),
                                    QStringLiteral("ADDRESS"));
    const QCommandLineOption port(QStringLiteral("port"), QStringLiteral("Port to listen on, 0 for any free one."),
                                  QStringLiteral("N"));
    const QCommandLineOption config(QStringLiteral("config"), QStringLiteral("Configuration file."),
                                    QStringLiteral("FILE"));
    parser.addOptions({help, listen, port, config});
    // parse() only reports, whereas process() would print the error and end the program itself,
    // leaving nothing to return.
    if (!parser.parse(arguments))
        return parser.errorText();
    // Help comes before the checks below, so it is shown even next to a stray argument or a bad
    // file, though not next to an unknown option.
    if (parser.isSet(help))
        return UsageText{parser.helpText()};
    if (!parser.positionalArguments().isEmpty())
        return QStringLiteral("unexpected argument: %1").arg(parser.positionalArguments().constFirst());

    ServerOptions options;
    // Read before --listen and --port are applied, so that they overwrite what the file sets. A
    // bad file ends the call even when both are given.
    if (parser.isSet(config)) {
        auto read = readConfigFile(parser.value(config), options);
        if (auto *error = std::get_if<QString>(&read))
            return *error;
        options = std::get<ServerOptions>(std::move(read));
    }
    if (parser.isSet(listen)) {
        const QString address = normalizedListenAddress(parser.value(listen));
        if (address.isEmpty())
            return QStringLiteral("--listen needs an IP address or localhost, not \"%1\"").arg(parser.value(listen));
        options.config.listenAddress = address.toStdString();
    }
    if (parser.isSet(port)) {
        bool ok = false;
        // toUInt fails on a minus sign, on other text and on overflow, so only the upper limit is
        // left to test.
        const uint value = parser.value(port).toUInt(&ok);
        if (!ok || value > 65535)
            return QStringLiteral("--port needs a number from 0 to 65535, not \"%1\"").arg(parser.value(port));
        options.config.port = int(value);
    }
    return options;
}

} // namespace ombrix::server
