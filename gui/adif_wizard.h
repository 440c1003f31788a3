// The wizard window: its pages, the choices they share and the remembered settings.
#pragma once

#include <QList>
#include <QPair>
#include <QSettings>
#include <QString>
#include <QVariant>
#include <QVariantMap>
#include <QWizard>

#include <optional>

// The choices of the current run, by key: input, output, profile, keep_all,
// adif_ver_forced (a null value when the version is not forced) and min_log_level.
using WizardState = QVariantMap;

// Settings as key/value pairs, in order.
using SettingsState = QList<QPair<QString, QVariant>>;

// The value stored under `key`, or nothing when `settings` has no such key.
std::optional<QVariant> find_setting(const SettingsState& settings, QStringView key);

class AdifWizard : public QWizard {
    Q_OBJECT

public:
    AdifWizard();

    // The remembered values present in the settings store, read afresh: last_dir,
    // last_input, last_output, last_profile, last_keep_all (as a boolean), last_log_level.
    SettingsState settings_state();
    // Writes every pair to the settings store, in order.
    void save_settings_state(const SettingsState& values);

    WizardState state;

public slots:
    void show_about();

private:
    QSettings settings;
};
