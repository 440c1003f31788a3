// The wizard window: its pages, the choices they share and the remembered settings.
#pragma once

#include <QList>
#include <QPair>
#include <QSettings>
#include <QString>
#include <QVariant>
#include <QVariantMap>
#include <QWizard>
#include <QWizardPage>

#include <optional>

// The choices of the current run, by the keys below.
using WizardState = QVariantMap;

// Keys of the WizardState.
namespace state_key {
inline const QString input = QStringLiteral("input");
inline const QString output = QStringLiteral("output");
inline const QString profile = QStringLiteral("profile");
inline const QString keep_all = QStringLiteral("keep_all");
// A null value when the version is not forced.
inline const QString adif_ver_forced = QStringLiteral("adif_ver_forced");
inline const QString min_log_level = QStringLiteral("min_log_level");
// Boolean: the input goes through the repair of other programs' text.
inline const QString repair = QStringLiteral("repair");
// Text: the output text by its stable name (adif::output_text_name).
inline const QString output_text = QStringLiteral("output_text");
// Booleans: the values are checked against the ADIF tables; the certain ones are fixed first.
inline const QString check_values = QStringLiteral("check_values");
inline const QString fix_values = QStringLiteral("fix_values");
}  // namespace state_key

// Keys of the remembered settings, in the order settings_state() returns them.
namespace setting_key {
inline const QString last_dir = QStringLiteral("last_dir");
inline const QString last_input = QStringLiteral("last_input");
inline const QString last_output = QStringLiteral("last_output");
inline const QString last_profile = QStringLiteral("last_profile");
inline const QString last_keep_all = QStringLiteral("last_keep_all");
inline const QString last_log_level = QStringLiteral("last_log_level");
inline const QString last_repair = QStringLiteral("last_repair");
inline const QString last_output_text = QStringLiteral("last_output_text");
inline const QString last_check = QStringLiteral("last_check");
inline const QString last_fix = QStringLiteral("last_fix");
}  // namespace setting_key

// Settings as key/value pairs, in order.
using SettingsState = QList<QPair<QString, QVariant>>;

// The value stored under `key`, or nothing when `settings` has no such key.
std::optional<QVariant> find_setting(const SettingsState& settings, QStringView key);

class AdifWizard : public QWizard {
    Q_OBJECT

public:
    AdifWizard();

    // The remembered values present in the settings store, read afresh: last_dir,
    // last_input, last_output, last_profile, last_keep_all (as a boolean), last_log_level,
    // last_repair (as a boolean), last_output_text, last_check and last_fix (as booleans).
    SettingsState settings_state();
    // Writes every pair to the settings store, in order.
    void save_settings_state(const SettingsState& values);

    WizardState state;

public slots:
    void show_about();

private:
    QSettings settings;
};

// The wizard that holds `page`: every page of the program lives in an AdifWizard.
AdifWizard* adif_wizard(const QWizardPage* page);
