// The wizard's rules that need no window, and the settings store behind the wizard.
#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QtTest>

#include <new>
#include <system_error>

#include "adif_wizard.h"
#include "adiflib/adif.h"
#include "gui_test_support.h"
#include "wizard_logic.h"

// Lets the tables of preview() carry optional values through addColumn() and QFETCH().
Q_DECLARE_METATYPE(std::optional<QString>)

namespace {

// Written out here, while clear_settings() uses the constants of adif. Both must name the store
// the wizard opens, or the settings tests would look in another one.
const QString ORG = QStringLiteral("TREVANIX");
const QString APP = QStringLiteral("TREVANIX");

// Expected paths use the platform's separators, while the inputs keep forward slashes. On Unix the
// text is unchanged.
QString native(const char* path) {
    return QDir::toNativeSeparators(QString::fromUtf8(path));
}

}  // namespace

// Qt Test runs the private slots. A slot whose name ends in _data fills a table, and the slot
// without that ending runs once for each row. Tests of pure functions come first, then those that
// go through the wizard's settings store.
class LogicTest : public QObject {
    Q_OBJECT

private slots:
    // Runs before each test function and each table row, so no test sees settings left by an
    // earlier one.
    void init() { clear_settings(); }

    // The rule: drop the file name's last suffix and append ".converted.adi", in lower case
    // whatever the input had.
    void proposed_output_data() {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("expected");
        QTest::newRow("adi") << "/logs/log.adi" << native("/logs/log.converted.adi");
        // Just the last suffix goes: "b.c.adi" keeps "b.c".
        QTest::newRow("two dots") << "/logs/b.c.adi" << native("/logs/b.c.converted.adi");
        QTest::newRow("capital ADIF") << "/logs/b.ADIF" << native("/logs/b.converted.adi");
        QTest::newRow("no dot") << "/logs/log" << native("/logs/log.converted.adi");
        // A dot that begins the name starts no suffix, so the whole of ".adi" is kept as the stem.
        QTest::newRow("only a leading dot") << "/logs/.adi" << native("/logs/.adi.converted.adi");
        // The search for a dot must stop at the folder: cutting at the last dot of the whole path
        // would give "/my logs.converted.adi".
        QTest::newRow("dot in the folder")
            << "/my logs.d/log" << native("/my logs.d/log.converted.adi");
        QTest::newRow("root") << "/log.adi" << native("/log.converted.adi");
        // An empty suffix still takes its dot along, otherwise the result would be
        // "log..converted.adi".
        QTest::newRow("trailing dot") << "/logs/log." << native("/logs/log.converted.adi");
        QTest::newRow("accents") << "/logs/qsö.adi" << native("/logs/qsö.converted.adi");
    }
    void proposed_output() {
        QFETCH(QString, input);
        QFETCH(QString, expected);
        QCOMPARE(proposed_output_path(input), expected);
    }

    // A name that ends in .adi or .adif, in any case, is kept as typed. Any other name gets .adi
    // added after its own suffix, which is not replaced: "out.txt" becomes "out.txt.adi".
    void adi_extension_data() {
        QTest::addColumn<QString>("chosen");
        QTest::addColumn<QString>("expected");
        QTest::newRow("adi") << "/o/out.adi"
                             << "/o/out.adi";
        QTest::newRow("ADI") << "/o/out.ADI"
                             << "/o/out.ADI";
        QTest::newRow("Adif") << "/o/out.Adif"
                              << "/o/out.Adif";
        QTest::newRow("txt") << "/o/out.txt"
                             << "/o/out.txt.adi";
        QTest::newRow("none") << "/o/out"
                              << "/o/out.adi";
        // Only the end of the file name counts, so neither a folder called "o.adi" nor an ".adif"
        // in the middle of the name will do.
        QTest::newRow("adi in the folder only") << "/o.adi/out"
                                                << "/o.adi/out.adi";
        QTest::newRow("adif then more") << "/o/out.adif.bak"
                                        << "/o/out.adif.bak.adi";
    }
    void adi_extension() {
        QFETCH(QString, chosen);
        QFETCH(QString, expected);
        QCOMPARE(with_adi_extension(chosen), expected);
    }

    // The same rule for reports, with one accepted suffix at a time: a .json name chosen for a
    // text report becomes "report.json.txt".
    void report_extension_data() {
        QTest::addColumn<QString>("chosen");
        QTest::addColumn<QString>("ext");
        QTest::addColumn<QString>("expected");
        QTest::newRow("txt none") << "/r/report"
                                  << ".txt"
                                  << "/r/report.txt";
        QTest::newRow("txt capitals") << "/r/report.TxT"
                                      << ".txt"
                                      << "/r/report.TxT";
        QTest::newRow("txt other") << "/r/report.json"
                                   << ".txt"
                                   << "/r/report.json.txt";
        QTest::newRow("json none") << "/r/report"
                                   << ".json"
                                   << "/r/report.json";
        QTest::newRow("json capitals") << "/r/report.JSON"
                                       << ".json"
                                       << "/r/report.JSON";
        QTest::newRow("json other") << "/r/report.txt"
                                    << ".json"
                                    << "/r/report.txt.json";
    }
    void report_extension() {
        QFETCH(QString, chosen);
        QFETCH(QString, ext);
        QFETCH(QString, expected);
        const std::string accepted = ext.toStdString();
        // The accepted list holds just the suffix that would be appended, unlike the rule above,
        // which accepts two and appends one of them.
        QCOMPARE(with_extension(chosen, {accepted}, ext), expected);
    }

    // True for 1, true, yes and on, whatever the case, and false for the other values.
    // QVariant::toBool() can't stand in for this rule: it would take "no" and the number 2 as
    // true.
    void keep_all_parsing_data() {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<bool>("expected");
        QTest::newRow("1") << QVariant(QStringLiteral("1")) << true;
        QTest::newRow("true") << QVariant(QStringLiteral("true")) << true;
        QTest::newRow("TRUE") << QVariant(QStringLiteral("TRUE")) << true;
        QTest::newRow("Yes") << QVariant(QStringLiteral("Yes")) << true;
        QTest::newRow("on") << QVariant(QStringLiteral("on")) << true;
        QTest::newRow("bool true") << QVariant(true) << true;
        QTest::newRow("number 1") << QVariant(1) << true;
        QTest::newRow("0") << QVariant(QStringLiteral("0")) << false;
        QTest::newRow("no") << QVariant(QStringLiteral("no")) << false;
        QTest::newRow("false") << QVariant(QStringLiteral("false")) << false;
        QTest::newRow("empty") << QVariant(QString()) << false;
        // Blanks are not trimmed before the comparison, so " true" counts as false.
        QTest::newRow("blank before") << QVariant(QStringLiteral(" true")) << false;
        QTest::newRow("blank after") << QVariant(QStringLiteral("true ")) << false;
        QTest::newRow("bool false") << QVariant(false) << false;
        QTest::newRow("number 2") << QVariant(2) << false;
    }
    void keep_all_parsing() {
        QFETCH(QVariant, stored);
        QFETCH(bool, expected);
        QCOMPARE(parse_keep_all(stored), expected);
    }

    // Blanks go from both ends but stay inside the path, as in "/a b/c.adi".
    void trimming_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        QTest::newRow("blanks and tabs") << " \t/a b/c.adi\t "
                                         << "/a b/c.adi";
        // QString::trimmed() leaves U+001C to U+001F in place, so this row fails if that function
        // is used instead.
        QTest::newRow("information separators") << "\x1c\x1f/c.adi\x1d\x1e"
                                                << "/c.adi";
        QTest::newRow("unicode spaces") << "\u3000\u00a0/c.adi\u2029\u0085"
                                        << "/c.adi";
        // U+200B is not white space in Unicode despite its name, so it must survive.
        QTest::newRow("zero-width space stays") << "\u200b/c.adi"
                                                << "\u200b/c.adi";
        QTest::newRow("only blanks") << " \u2003 "
                                     << "";
    }
    void trimming() {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QCOMPARE(trimmed(text), expected);
    }

    // An empty optional in file_text means that the file was not read, and one in suggestion that
    // no profile is proposed. The expected text shows the file name without its folder.
    void preview_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<std::optional<QString>>("file_text");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<std::optional<QString>>("suggestion");
        const std::optional<QString> none;
        QTest::newRow("version found")
            << "/logs/log.adi"
            << std::optional<QString>("hdr <ADIF_VER:5>3.1.4 <EOH><CALL:2>AB<EOR>")
            << "Input: log.adi\nADIF_VER rilevato: 3.1.4\nProfilo suggerito: generic"
            << std::optional<QString>("generic");
        QTest::newRow("no version")
            << "/logs/log.adi" << std::optional<QString>("<PROGRAMID:3>XYZ<EOH><MY_LAT:1>x<EOR>")
            << "Input: log.adi\nADIF_VER rilevato: non presente\nProfilo suggerito: hrd"
            << std::optional<QString>("hrd");
        // A version of three blanks is reported like a missing one.
        QTest::newRow("blank version")
            << "/logs/log.adi" << std::optional<QString>("<ADIF_VER:3>   <EOH>")
            << "Input: log.adi\nADIF_VER rilevato: non presente\nProfilo suggerito: generic"
            << std::optional<QString>("generic");
        // CALL alone led to generic in the first row, so here the SFI field is what tips the
        // suggestion to hrd, even without a header.
        QTest::newRow("no header, hint in a record")
            << "/logs/x.y.adif" << std::optional<QString>("<CALL:2>AB<SFI:2>90<EOR>")
            << "Input: x.y.adif\nADIF_VER rilevato: non presente\nProfilo suggerito: hrd"
            << std::optional<QString>("hrd");
        // Without file text the preview stops after the name: no version line, no profile line and
        // no suggestion.
        QTest::newRow("not read") << "/logs/a folder" << none << "Input: a folder" << none;
    }
    void preview() {
        QFETCH(QString, path);
        QFETCH(std::optional<QString>, file_text);
        QFETCH(QString, expected);
        QFETCH(std::optional<QString>, suggestion);
        std::optional<std::string> text;
        // Converted only when present, so that an unread file stays distinct from an empty one.
        if (file_text) text = file_text->toStdString();
        const Preview result = make_preview(path, text);
        QCOMPARE(result.text, expected);
        QCOMPARE(result.suggested_profile, suggestion);
    }

    // Each part has two digits, and the closing blank belongs to the prefix. mask_times() relies
    // on this shape.
    void time_prefixes_data() {
        QTest::addColumn<QTime>("time");
        QTest::addColumn<QString>("expected");
        QTest::newRow("morning") << QTime(9, 5, 3) << "[09:05:03] ";
        // Milliseconds are cut off, not rounded: 23:59:59.999 must not turn into 00:00:00.
        QTest::newRow("before midnight") << QTime(23, 59, 59, 999) << "[23:59:59] ";
        QTest::newRow("after midnight") << QTime(0, 0, 1) << "[00:00:01] ";
    }
    void time_prefixes() {
        QFETCH(QTime, time);
        QFETCH(QString, expected);
        QCOMPARE(time_prefix(time), expected);
    }

    // A thread refused under a memory limit is told as the lack of memory it is.
    void failure_messages() {
        const QString memory = QStringLiteral("Memoria insufficiente per convertire il log.");
        QCOMPARE(failure_message(std::bad_alloc()), memory);
        // This is the error code std::thread reports when the system can't start another thread.
        QCOMPARE(failure_message(std::system_error(
                     std::make_error_code(std::errc::resource_unavailable_try_again))),
                 memory);
        // Other system errors show their own text. It is taken from what() because its wording
        // depends on the standard library.
        const std::system_error other(std::make_error_code(std::errc::permission_denied), "x");
        QCOMPARE(failure_message(other), QString::fromUtf8(other.what()));
        QCOMPARE(failure_message(adif::ConversionError("Profilo non valido")),
                 QStringLiteral("Profilo non valido"));
    }

    // What the notice says for each kind of finding, with the repair off and on.
    void repair_notices() {
        // The sentence that follows findings the repair can mend: `suggest` while the repair is
        // off, `mends` while it is on.
        const QString suggest =
            QStringLiteral("Attiva «Ripara testo di altri programmi» per correggerlo.");
        const QString mends = QStringLiteral(
            "Con «Ripara testo di altri programmi» attivo, la conversione lo corregge.");
        // These numbers return in the expected text: 150 decoded values and 2 lengths counted in
        // bytes.
        adif::Diagnosis decoded;
        decoded.repair.encoding = "windows-1252";
        decoded.repair.values_decoded = 150;
        decoded.repair.lengths = {{adif::LengthKind::utf8_bytes, 2}};
        // The repair mends neither of these findings, so the notice is the same with it off and
        // on. The remark about that comes once, after the last finding, and the merged records are
        // named before the cut one.
        adif::Diagnosis cut;
        cut.last_record_cut = true;
        cut.merged_records = 3;
        // Copied after `decoded` is filled in, so it has a mendable part and one that is not. The
        // notice must keep them apart: mendable findings with their sentence first, then the rest.
        // A count of 1 also checks the singular, "1 nome".
        adif::Diagnosis both = decoded;
        both.binary_names = 1;
        adif::Diagnosis ambiguous;  // not a loss: nothing to say
        ambiguous.ambiguous_lengths = 4;
        // One diagnosis with the notice expected while the repair is off and while it is on; an
        // empty string means no notice.
        struct Case {
            const char* name;
            adif::Diagnosis diagnosis;
            QString off;
            QString on;
        };
        const Case cases[] = {
            {"nothing", adif::Diagnosis{}, QString(), QString()},
            {"ambiguous lengths only", ambiguous, QString(), QString()},
            {"mended by the repair", decoded,
             QStringLiteral("Testo non UTF-8 (windows-1252) in 150 valori; 2 lunghezze in "
                            "byte. ") +
                 suggest,
             QStringLiteral("Testo non UTF-8 (windows-1252) in 150 valori; 2 lunghezze in "
                            "byte. ") +
                 mends},
            {"mended by none", cut,
             QStringLiteral("3 QSO uniti ad altri da una lunghezza che ingloba <EOR>; Ultimo "
                            "record troncato dalla fine del file (la riparazione non lo "
                            "corregge)."),
             QStringLiteral("3 QSO uniti ad altri da una lunghezza che ingloba <EOR>; Ultimo "
                            "record troncato dalla fine del file (la riparazione non lo "
                            "corregge).")},
            {"both", both,
             QStringLiteral("Testo non UTF-8 (windows-1252) in 150 valori; 2 lunghezze in "
                            "byte. ") +
                 suggest +
                 QStringLiteral(" 1 nome di campo con caratteri di controllo (dati binari) (la "
                                "riparazione non lo corregge)."),
             QStringLiteral("Testo non UTF-8 (windows-1252) in 150 valori; 2 lunghezze in "
                            "byte. ") +
                 mends +
                 QStringLiteral(" 1 nome di campo con caratteri di controllo (dati binari) (la "
                                "riparazione non lo corregge).")},
        };
        // A failed comparison leaves the whole function, so later cases are not tried.
        for (const Case& c : cases) {
            QCOMPARE(repair_notice(c.diagnosis, false), c.off);
            QCOMPARE(repair_notice(c.diagnosis, true), c.on);
        }
    }

    // The store this process uses lies in the private folder, and the wizard writes there.
    void settings_live_in_private_folder() {
        // Canonical paths resolve symbolic links, which a temporary folder may be reached through.
        const QString expected_dir = QDir(private_settings_dir()).canonicalPath();
        // canonicalPath() is empty for a folder that does not exist, and startsWith() below would
        // then accept any path.
        QVERIFY(!expected_dir.isEmpty());
        {
            // The inner scope destroys the wizard before its file is looked for.
            AdifWizard wizard;
            wizard.save_settings_state({{QStringLiteral("last_dir"), QStringLiteral("/x")}});
        }
        const QString file = QSettings(ORG, APP).fileName();
        QVERIFY2(QFileInfo(file).canonicalFilePath().startsWith(expected_dir), qPrintable(file));
        QVERIFY(QFileInfo::exists(file));
        // An empty HOME would make QDir stand for the current folder in the next check.
        QVERIFY(!qEnvironmentVariable("HOME").isEmpty());
        // run_gui_test() creates "settings" directly inside the temporary home, so its parent must
        // be HOME.
        QVERIFY(QDir(qEnvironmentVariable("HOME")).canonicalPath() ==
                QFileInfo(private_settings_dir()).dir().canonicalPath());
    }

    // Relies on init() having emptied the store; a new wizard must not write defaults of its own.
    void first_run_has_no_settings() {
        AdifWizard wizard;
        QVERIFY(wizard.settings_state().isEmpty());
    }

    // Saving merges: the second call names one key and must leave the other three alone. The state
    // comes back in a fixed order, not in the order of saving: last_log_level is saved first here
    // and returned last.
    void settings_keep_order_and_earlier_values() {
        AdifWizard wizard;
        wizard.save_settings_state({{QStringLiteral("last_log_level"), QStringLiteral("ERROR")},
                                    {QStringLiteral("last_keep_all"), false},
                                    {QStringLiteral("last_input"), QStringLiteral("/in.adi")},
                                    {QStringLiteral("last_dir"), QStringLiteral("/d")}});
        wizard.save_settings_state({{QStringLiteral("last_input"), QStringLiteral("/other.adi")}});
        const SettingsState expected{
            {QStringLiteral("last_dir"), QStringLiteral("/d")},
            {QStringLiteral("last_input"), QStringLiteral("/other.adi")},
            {QStringLiteral("last_keep_all"), false},
            {QStringLiteral("last_log_level"), QStringLiteral("ERROR")},
        };
        const SettingsState got = wizard.settings_state();
        // Checked before the loop, which indexes both lists by the size of the first.
        QCOMPARE(got.size(), expected.size());
        for (qsizetype i = 0; i < got.size(); ++i) {
            QCOMPARE(got[i].first, expected[i].first);
            // Values are compared as text, which can't tell the boolean false from the string
            // "false"; the check after the loop settles the type.
            QCOMPARE(got[i].second.toString(), expected[i].second.toString());
        }
        QCOMPARE(got[2].second.typeId(), QMetaType::Bool);
    }

    // The two keys of the repair and the output text come after the six, the flag a boolean.
    void repair_settings_come_last() {
        AdifWizard wizard;
        // Saved in the reverse of the expected order, and with "on" as a string, so both the
        // sorting and the conversion to a boolean are put to the test.
        wizard.save_settings_state({{QStringLiteral("last_output_text"), QStringLiteral("latin1")},
                                    {QStringLiteral("last_repair"), QStringLiteral("on")},
                                    {QStringLiteral("last_log_level"), QStringLiteral("ERROR")}});
        const SettingsState got = wizard.settings_state();
        // Keys that were never saved are left out, not filled with defaults, so three go in and
        // three come out.
        QCOMPARE(got.size(), 3);
        QCOMPARE(got[0].first, QStringLiteral("last_log_level"));
        QCOMPARE(got[1].first, QStringLiteral("last_repair"));
        QCOMPARE(got[1].second, QVariant(true));
        QCOMPARE(got[2].first, QStringLiteral("last_output_text"));
        QCOMPARE(got[2].second.toString(), QStringLiteral("latin1"));
    }

    // Some rows of keep_all_parsing_data() again, this time written to the store and read back by
    // the wizard, which must apply the same rule.
    void stored_keep_all_is_read_by_the_rule_data() {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<bool>("expected");
        QTest::newRow("Yes") << QVariant(QStringLiteral("Yes")) << true;
        QTest::newRow("bool true") << QVariant(true) << true;
        QTest::newRow("number 1") << QVariant(1) << true;
        QTest::newRow("blank before true") << QVariant(QStringLiteral(" true")) << false;
        QTest::newRow("empty") << QVariant(QString()) << false;
    }
    void stored_keep_all_is_read_by_the_rule() {
        QFETCH(QVariant, stored);
        QFETCH(bool, expected);
        {
            // The scope ends before the wizard is made, because the destructor of QSettings writes
            // out pending changes.
            QSettings settings(ORG, APP);
            settings.setValue(QStringLiteral("last_keep_all"), stored);
        }
        // A new store object, as at the next program start.
        AdifWizard wizard;
        const auto value = find_setting(wizard.settings_state(), u"last_keep_all");
        // A stored empty string still counts as a setting: it must come back as false, not as
        // absent.
        QVERIFY(value.has_value());
        QCOMPARE(value->typeId(), QMetaType::Bool);
        QCOMPARE(value->toBool(), expected);
    }
};

// The macro's main() goes through run_gui_test(), so the private folder is in place before init()
// first clears the store. The moc file must be included below because this Q_OBJECT class is
// declared in a .cpp file.
TREVANIX_GUI_TEST_MAIN(LogicTest)
#include "logic_test.moc"
