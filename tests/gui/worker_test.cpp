// The conversion worker on its own thread: its signals, its output file and its failures.
#include <QDir>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

#ifdef Q_OS_LINUX
#include <sys/resource.h>
#include <csignal>
#endif

#include "convert_worker.h"
#include "gui_test_support.h"

// Runs a ConvertWorker on its own thread against files in a temporary folder and compares its
// signals, its output bytes and the files left behind with what is expected. A test builds the
// worker, attaches Spies to it, starts it, waits for the thread to end and then reads the
// collected signals. The spies must be attached before the start, or the first signals are lost,
// and read after the wait, when the thread adds no more. Expected results come from fixed texts
// for the small log and from direct calls to the core for the others. The input and output paths
// are shared members that init sets anew for each run.
Q_DECLARE_METATYPE(std::optional<QString>)

namespace {

// Field lengths count characters, not bytes: NAME:4 covers Jörg, which takes five bytes in UTF-8.
// The second record has no QSO_DATE, which gives the one warning the tests expect.
const QByteArray SMALL_LOG =
    "Test export\n<ADIF_VER:5>3.1.4\n<EOH>\n"
    "<CALL:5>IK1AA<QSO_DATE:10>2024-01-05<MY_LAT:3>abc<SFI:3>150<EOR>\n"
    "<CALL:4>K1AB<NAME:4>Jörg<EOR>\n";

// What the hrd profile makes of SMALL_LOG: MY_LAT and SFI are dropped, the ten-character date
// becomes eight digits with its length rewritten, and the incomplete second record is still
// written.
const QByteArray SMALL_LOG_AS_HRD =
    "TREVANIX generated ADIF\n<ADIF_VER:5>3.1.4\n<PROGRAMID:8>TREVANIX\n"
    "<PROGRAMVERSION:5>1.1.0\n<EOH>\n"
    "<CALL:5>IK1AA\n<QSO_DATE:8>20240105\n<EOR>\n"
    "<CALL:4>K1AB\n<NAME:4>Jörg\n<EOR>\n";

// Everything a worker said, collected on its thread and read after it ended.
struct Spies {
    // The spies record on the thread that emits, so they need no event loop in the test thread,
    // which is blocked while it waits.
    explicit Spies(ConvertWorker& w)
        : progress(&w, &ConvertWorker::progress),
          log(&w, &ConvertWorker::log),
          done(&w, &ConvertWorker::done),
          failed(&w, &ConvertWorker::failed) {}

    // Joins level and text as "INFO|text". mask_times puts [T] in place of the clock time, so that
    // lines from the core compare equal whenever the test runs.
    QStringList lines() const {
        QStringList out;
        for (const QList<QVariant>& args : log)
            out.append(args[0].toString() + QStringLiteral("|") + mask_times(args[1].toString()));
        return out;
    }

    QSignalSpy progress;
    QSignalSpy log;
    QSignalSpy done;
    QSignalSpy failed;
};

// Blocks for at most two minutes, so a worker that hangs becomes a failed test instead of a stuck
// one.
void run_to_end(ConvertWorker& worker) {
    worker.start();
    QVERIFY(worker.wait(120000));
}

}  // namespace

// QtTest runs the private slots as tests, except init and cleanup, which go around each run, and
// the slots ending in _data, which fill the table for the test of the same name.
class WorkerTest : public QObject {
    Q_OBJECT

private slots:
    // Runs before every test and again before every row of a table, so no row sees files from the
    // one before. A test that needs another input overwrites this one.
    void init() {
        dir = std::make_unique<QTemporaryDir>();
        QVERIFY(dir->isValid());
        input = dir->filePath(QStringLiteral("in.adi"));
        output = dir->filePath(QStringLiteral("out.adi"));
        write_file(input, SMALL_LOG);
    }
    // Destroying the QTemporaryDir deletes the folder with everything in it.
    void cleanup() { dir.reset(); }

    void success_signals_and_output() {
        // The space and the capitals in " HRD" are deliberate: the log shows the profile as it was
        // given, while the report must hold the normalised "hrd".
        ConvertWorker worker(input, output, QStringLiteral(" HRD"), false, std::nullopt);
        Spies spies(worker);
        run_to_end(worker);

        // The first three lines and the last are the worker's own. The two with [T] between them
        // come from the core, which is why the time check below looks at index 3.
        QCOMPARE(spies.lines(), QStringList({
                                    "INFO|Avvio conversione: " + input,
                                    "INFO|Output: " + output,
                                    "INFO|Profilo:  HRD | Keep-all: False",
                                    "INFO|[T] Totale record stimati (conteggio <EOR>): 2",
                                    "WARNING|[T] Record 2: manca CALL o QSO_DATE",
                                    "INFO|Conversione completata.",
                                }));
        // The core's lines carry the local time; the worker's own lines carry none.
        QVERIFY(QRegularExpression(QStringLiteral("^\\[\\d\\d:\\d\\d:\\d\\d\\] Totale"))
                    .match(spies.log[3][1].toString())
                    .hasMatch());
        QVERIFY(spies.failed.isEmpty());
        QCOMPARE(spies.done.size(), 1);
        const auto report = spies.done[0][0].value<adif::ConversionReport>();
        QCOMPARE(spies.done[0][1].toString(), output);
        QCOMPARE(report.profile, std::string("hrd"));
        QCOMPARE(report.keep_all, false);
        QCOMPARE(report.adif_ver, std::string("3.1.4"));
        QCOMPARE(report.records_processed, 2u);
        QCOMPARE(report.warnings, 1u);
        QCOMPARE(report.errors, 0u);
        // Both dropped fields come from the first record, one occurrence each.
        QVERIFY((report.dropped_fields == adif::CountMap{{"MY_LAT", 1}, {"SFI", 1}}));
        QVERIFY(!spies.progress.isEmpty());
        QCOMPARE(spies.progress.last()[0].toInt(), 100);
        QCOMPARE(read_file(output), SMALL_LOG_AS_HRD);
        // Nothing but the input and the output in the folder: no temporary file left over.
        QCOMPARE(QDir(dir->path()).entryList(QDir::Files | QDir::Hidden).size(), 2);
    }

    void forced_version_reaches_the_core_data() {
        // The type is registered with Q_DECLARE_METATYPE at the top so that it can be a table
        // column.
        QTest::addColumn<std::optional<QString>>("forced");
        QTest::addColumn<bool>("keep_all");
        QTest::addColumn<QString>("third_line");
        QTest::addColumn<QByteArray>("version_line");
        QTest::newRow("none") << std::optional<QString>() << false
                              << "Profilo: generic | Keep-all: False"
                              << QByteArray("<ADIF_VER:5>3.1.4\n");
        // An optional that holds an empty string must act like no optional at all: the version
        // 3.1.4 from the input header stays.
        QTest::newRow("empty is none")
            << std::optional<QString>(QString()) << true << "Profilo: generic | Keep-all: True"
            << QByteArray("<ADIF_VER:5>3.1.4\n");
        // The forced text is not checked for the form of a version. "abc" goes into the header as
        // it is, with its length 3.
        QTest::newRow("any text") << std::optional<QString>("abc") << false
                                  << "Profilo: generic | Keep-all: False"
                                  << QByteArray("<ADIF_VER:3>abc\n");
    }
    void forced_version_reaches_the_core() {
        QFETCH(std::optional<QString>, forced);
        QFETCH(bool, keep_all);
        QFETCH(QString, third_line);
        QFETCH(QByteArray, version_line);
        ConvertWorker worker(input, output, QStringLiteral("generic"), keep_all, forced);
        Spies spies(worker);
        run_to_end(worker);
        QCOMPARE(spies.done.size(), 1);
        // Index 2 is the worker's profile line. It carries no time, so it is compared without
        // masking.
        QCOMPARE(spies.log[2][1].toString(), third_line);
        // The leading newline makes sure the field begins a line of its own.
        QVERIFY(read_file(output).contains("\n" + version_line));
    }

    // The repair and the output text reach the core: the output, its log line and the report
    // are what the core gives for them.
    void text_options_reach_the_core() {
        // Replaces the small log that init wrote, before the worker is started.
        write_file(input, CP1252_LOG);
        ConvertWorker worker(input, output, QStringLiteral("generic"), false, std::nullopt,
                             TextOptions{true, adif::OutputText::latin1});
        Spies spies(worker);
        run_to_end(worker);
        QCOMPARE(spies.done.size(), 1);
        // The same bytes and the same two options go straight to the core, so any difference below
        // comes from the worker.
        const adif::ConversionResult expected =
            core_conversion(CP1252_LOG, true, adif::OutputText::latin1);
        const QByteArray written = read_file(output);
        QCOMPARE(written, QByteArray::fromStdString(expected.header + expected.body));
        // The length is in bytes of the output text: é is one byte in ISO-8859-1, which gives 18,
        // where UTF-8 would need 19.
        QVERIFY(written.contains("<NAME:18>Felipe A Guti\xE9rrez\n"));
        QVERIFY(spies.done[0][0].value<adif::ConversionReport>() == expected.report);
        // Without this the comparison of reports would also pass if neither run had made a repair.
        QVERIFY(expected.report.repairs.has_value());
        const QStringList lines = spies.lines();
        // Skips the worker's three opening lines.
        QCOMPARE(lines.mid(3, 3),
                 QStringList({"INFO|[T] Totale record stimati (conteggio <EOR>): 2",
                              "INFO|[T] Riparazione del testo: decodifica 2 valori da "
                              "windows-1252",
                              "INFO|[T] Testo in uscita: ISO-8859-1, lunghezze in byte"}));
    }

    void failures_data() {
        // QtTest builds the table before init has made the folder, so "@" stands for its path and
        // the test fills it in.
        QTest::addColumn<QString>("in_path");
        QTest::addColumn<QString>("out_path");
        QTest::addColumn<QString>("profile");
        QTest::addColumn<QString>("message");
        // False where the worker must fail before any record is converted, true where the
        // conversion succeeds and the writing of its result fails.
        QTest::addColumn<bool>("core_ran");
        QTest::newRow("missing input")
            << "@/missing.adi"
            << "@/out.adi"
            << "hrd"
            << "Impossibile leggere \"@/missing.adi\": il file non esiste." << false;
        QTest::newRow("input is a folder")
            << "@"
            << "@/out.adi"
            << "hrd"
            << "Impossibile leggere \"@\": è una cartella, non un file." << false;
        QTest::newRow("invalid profile") << "@/in.adi"
                                         << "@/out.adi"
                                         << "hrdx"
                                         << "Profilo non valido" << false;
        QTest::newRow("output folder missing")
            << "@/in.adi"
            << "@/no/such/folder/out.adi"
            << "hrd"
            << "Impossibile scrivere \"@/no/such/folder/out.adi\": " << true;
        QTest::newRow("output is a folder") << "@/in.adi"
                                            << "@"
                                            << "hrd"
                                            << "Impossibile scrivere \"@\": " << true;
    }
    void failures() {
        QFETCH(QString, in_path);
        QFETCH(QString, out_path);
        QFETCH(QString, profile);
        QFETCH(QString, message);
        QFETCH(bool, core_ran);
        in_path.replace('@', dir->path());
        out_path.replace('@', dir->path());
        message.replace('@', dir->path());

        ConvertWorker worker(in_path, out_path, profile, true, std::nullopt);
        Spies spies(worker);
        run_to_end(worker);

        QVERIFY(spies.done.isEmpty());
        QCOMPARE(spies.failed.size(), 1);
        const QString err = spies.failed[0][0].toString();
        // Only the start is compared, because the rest can be the system's own wording.
        QVERIFY2(err.startsWith(message), qPrintable(err));
        // The system's reason follows the path.
        if (message.endsWith(QStringLiteral(": "))) QVERIFY(err.size() > message.size());
        const QStringList lines = spies.lines();
        QCOMPARE(lines.mid(0, 3),
                 QStringList({"INFO|Avvio conversione: " + in_path, "INFO|Output: " + out_path,
                              "INFO|Profilo: " + profile + " | Keep-all: True"}));
        if (core_ran) {
            // Three opening lines, the record count and the warning for the second record, which
            // has no QSO_DATE.
            QCOMPARE(lines.size(), 5);  // the core's count and its warning
            // Progress ends at 100 although the run fails: it measures the conversion, not the
            // writing.
            QCOMPARE(spies.progress.last()[0].toInt(), 100);
        } else {
            // The opening lines are logged even when the input or the profile is then refused.
            QCOMPARE(lines.size(), 3);
            QVERIFY(spies.progress.isEmpty());
        }
        QVERIFY(!lines.contains(QStringLiteral("INFO|Conversione completata.")));
        QVERIFY(!QFileInfo::exists(dir->filePath(QStringLiteral("out.adi"))));
    }

    void output_may_replace_the_input() {
        // The same path serves as input and output, so the old content must have been read in full
        // before it is replaced.
        ConvertWorker worker(input, input, QStringLiteral("hrd"), false, std::nullopt);
        Spies spies(worker);
        run_to_end(worker);
        QCOMPARE(spies.done.size(), 1);
        QCOMPARE(read_file(input), SMALL_LOG_AS_HRD);
    }

    // A log of several megabytes is converted while it is read: the output, the report, the
    // log lines and the progress are those of the core's run over the whole file, also when a
    // byte near the end turns out not to be UTF-8 and the run is made again over the decoded
    // text, and when the output is the input itself.
    void a_large_log_converts_as_read_whole() {
        // The loop stops at 3 MiB or just above. Every third record has no date, so warnings are
        // spread through the whole log.
        QByteArray big = "<ADIF_VER:5>3.1.4\n<EOH>\n";
        for (int i = 0; big.size() < (3 << 20); ++i)
            big += i % 3 == 0 ? QByteArray("<CALL:4>K1AB<NAME:4>J\xC3\xB6rg<EOR>\n")
                              : QByteArray("<CALL:5>IK1AA<QSO_DATE:10>2024-01-05<SFI:3>150<EOR>\n");
        // The second log ends with a record holding the byte F6, which never occurs in UTF-8. The
        // third breaks off inside a record, with no EOR.
        for (const QByteArray& bytes :
             {big, big + "<CALL:4>K1AB<NAME:4>J\xF6rg<EOR>\n", big + "<CALL:4>W1AW"}) {
            for (bool in_place : {false, true}) {
                // Needed on every pass, since an in-place run has replaced the input with its own
                // output.
                write_file(input, bytes);
                // init does not run between these passes, so an output left from the last one
                // would upset the file count below.
                QFile::remove(output);
                const QString out = in_place ? input : output;
                ConvertWorker worker(input, out, QStringLiteral("hrd"), false, std::nullopt);
                Spies spies(worker);
                run_to_end(worker);
                QCOMPARE(spies.done.size(), 1);

                // These must match what the worker gives the core, or the PROGRAMID and
                // PROGRAMVERSION header lines would differ.
                adif::ConversionOptions options;
                options.profile = "hrd";
                options.program_id = "TREVANIX";
                options.program_version = "1.1.0";
                QStringList lines;
                QList<int> percents;
                const adif::ConversionResult want = adif::convert_stream(
                    adif::decode_text(bytes.toStdString()), options,
                    [&](std::int64_t p) { percents.append(static_cast<int>(p)); },
                    [&](adif::LogLevel level, std::string_view message) {
                        // Builds the same form as Spies::lines, with [T] already in place of the
                        // time.
                        lines.append(QString::fromUtf8(level.data(), level.size()) +
                                     QStringLiteral("|[T] ") +
                                     QString::fromUtf8(message.data(), message.size()));
                    });
                QVERIFY(read_file(out) == QByteArray::fromStdString(want.header + want.body));
                QCOMPARE(spies.done[0][0].value<adif::ConversionReport>(), want.report);
                // The cut at lines.size() leaves out the worker's closing line, which the core
                // does not log.
                QCOMPARE(spies.lines().mid(3, lines.size()), lines);
                QList<int> got;
                for (const QList<QVariant>& args : spies.progress) got.append(args[0].toInt());
                // The whole sequence is compared, so a run made again after a bad byte must not
                // report its percents twice.
                QCOMPARE(got, percents);
                QCOMPARE(QDir(dir->path()).entryList(QDir::Files | QDir::Hidden).size(),
                         in_place ? 1 : 2);
            }
        }
    }

    // A stop asked for before the input is read: the run fails at once and writes nothing.
    void a_stopped_run_leaves_the_output() {
        write_file(output, "the old output");
        ConvertWorker worker(input, output, QStringLiteral("hrd"), false, std::nullopt);
        Spies spies(worker);
        // The request comes before the start, so it has to survive the starting of the thread.
        worker.request_stop();
        run_to_end(worker);
        QVERIFY(spies.done.isEmpty());
        QCOMPARE(spies.failed.size(), 1);
        QCOMPARE(spies.failed[0][0].toString(), QStringLiteral("Conversione interrotta."));
        QVERIFY(spies.progress.isEmpty());
        QCOMPARE(read_file(output), QByteArray("the old output"));
        QCOMPARE(QDir(dir->path()).entryList(QDir::Files | QDir::Hidden).size(), 2);
    }

    // A stop asked for while the records of an ISO-8859-1 run are being written, each holding
    // one value of 5 MiB with no blank: the core ends the value's transliteration (Han read
    // syllable by syllable, or mixed scripts through ICU piece by piece) instead of finishing
    // it, and the run fails as any stopped run does, long before the bound.
    void a_stop_ends_a_long_transliteration_data() {
        QTest::addColumn<QString>("unit");
        QTest::addColumn<int>("stop_after_ms");
        // With 0 the stop is asked for inside the log handler, on the worker's own thread, so it
        // is in place before the first record.
        QTest::newRow("run of Han, stop as the records begin") << QStringLiteral("公") << 0;
        // The 300 ms let the transliteration get under way before the stop arrives.
        QTest::newRow("mixed scripts, stop during it")
            << QStringLiteral("こんにカ信号강한ナ東京ッ어") << 300;
    }
    void a_stop_ends_a_long_transliteration() {
        QFETCH(QString, unit);
        QFETCH(int, stop_after_ms);
        // Units in an order of their own, so that no piece of the value repeats another.
        QString value;
        // A fixed seed gives the same value on every run. The multiplication wraps modulo 2^64,
        // which is well defined for unsigned numbers.
        std::uint64_t x = 99;
        // Every character used takes three bytes in UTF-8, so 1,747,626 of them make about 5 MiB.
        while (value.size() < 5 * 1024 * 1024 / 3) {
            x = x * 6364136223846793005ULL + 1442695040888963407ULL;
            // The high bits are used because the low bits of such a generator repeat after few
            // steps. With a unit of one character the index is always 0.
            value +=
                unit[static_cast<qsizetype>((x >> 33) % static_cast<std::uint64_t>(unit.size()))];
        }
        // The length is the number of characters. Each one here is a single UTF-16 unit, so size()
        // gives it directly.
        write_file(input, "<EOH>\n<CALL:4>JA1A<QSO_DATE:8>20240101<COMMENT:" +
                              QByteArray::number(value.size()) + ">" + value.toUtf8() + "<EOR>\n");
        write_file(output, "the old output");

        TextOptions latin1;
        latin1.output_text = adif::OutputText::latin1;
        ConvertWorker worker(input, output, QStringLiteral("generic"), false, std::nullopt, latin1);
        Spies spies(worker);
        // The core names the output text just before it takes the records.
        std::atomic<bool> records_begin{false};
        // The direct connection runs the handler on the emitting thread. A queued call would wait
        // for the event loop of this thread, which is not running.
        connect(
            &worker, &ConvertWorker::log, &worker,
            [&](const QString&, const QString& line) {
                if (!line.contains(QStringLiteral("Testo in uscita"))) return;
                if (stop_after_ms == 0) worker.request_stop();
                // Set on the worker's thread and polled on this one, hence the atomic. The loop
                // below also ends if the run finishes without ever logging the line.
                records_begin = true;
            },
            Qt::DirectConnection);
        worker.start();
        while (!records_begin && !worker.isFinished()) QThread::msleep(1);
        QThread::msleep(static_cast<unsigned long>(stop_after_ms));
        // In the row with 0 this repeats a request already made, which must change nothing.
        worker.request_stop();
        QVERIFY2(worker.wait(10000), "the run went on after the stop");

        QVERIFY(spies.done.isEmpty());
        QCOMPARE(spies.failed.size(), 1);
        QCOMPARE(spies.failed[0][0].toString(), QStringLiteral("Conversione interrotta."));
        QCOMPARE(read_file(output), QByteArray("the old output"));
        QCOMPARE(QDir(dir->path()).entryList(QDir::Files | QDir::Hidden).size(), 2);
    }

#ifdef Q_OS_LINUX
    // A write that fails half-way leaves the old file whole and no partial file behind.
    void failed_write_keeps_the_old_file() {
        write_file(output, "the old output");
        struct rlimit old_limit {};
        QCOMPARE(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
        // Writing past the limit raises SIGXFSZ, which ends the process by default. With the
        // signal ignored, the write returns an error instead.
        const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit small = old_limit;
        // Only the soft limit is lowered, so it can be raised again without privileges. The first
        // three header lines already take 24 + 18 + 22 = 64 bytes, so the fourth does not fit.
        small.rlim_cur = 64;  // the converted log is longer than this
        QCOMPARE(setrlimit(RLIMIT_FSIZE, &small), 0);

        ConvertWorker worker(input, output, QStringLiteral("hrd"), false, std::nullopt);
        Spies spies(worker);
        run_to_end(worker);

        // The limit holds for the whole process. It is restored before the checks because a failed
        // check returns at once and would leave it on for later tests, and before the handler so
        // that the signal stays ignored while it applies.
        setrlimit(RLIMIT_FSIZE, &old_limit);
        std::signal(SIGXFSZ, old_handler);
        QCOMPARE(spies.failed.size(), 1);
        QVERIFY2(
            spies.failed[0][0].toString().startsWith("Impossibile scrivere \"" + output + "\": "),
            qPrintable(spies.failed[0][0].toString()));
        QCOMPARE(read_file(output), QByteArray("the old output"));
        // The input and the old output, with no partial file beside them.
        QCOMPARE(QDir(dir->path()).entryList(QDir::Files | QDir::Hidden).size(), 2);
    }
#endif

private:
    // Held by pointer so that init can make a new folder for each run and cleanup can delete it.
    std::unique_ptr<QTemporaryDir> dir;
    QString input;
    QString output;
};

// The include below brings in the code moc generates for the class, needed here because a class
// with Q_OBJECT is defined in a .cpp file.
TREVANIX_GUI_TEST_MAIN(WorkerTest)
#include "worker_test.moc"
