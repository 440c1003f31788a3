/*
 * Builds the wizard window and ties its three pages to the settings store. Pages reach the window
 * through adif_wizard and share its public state map, while settings_state and save_settings_state
 * carry remembered values between runs as ordered pairs. find_setting looks one up in such a list.
 */
#include "adif_wizard.h"

#include <QIcon>
#include <QMessageBox>

#include <array>

#include "adiflib/adif.h"
#include "desktop.h"
#include "page_convert.h"
#include "page_files.h"
#include "page_options.h"
#include "wizard_logic.h"

namespace {

QString from_latin1(std::string_view text) {
    // The length is passed along because a string_view need not end in a NUL.
    return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}

const QString APP_NAME = from_latin1(adif::APP_NAME);
const QString APP_VERSION = from_latin1(adif::APP_VERSION);
const QString ORG_NAME = from_latin1(adif::ORG_NAME);

}  // namespace

AdifWizard* adif_wizard(const QWizardPage* page) {
    // QWizardPage::wizard() is protected; the wizard is the page's nearest AdifWizard
    // ancestor all the same (addPage parents the page inside the wizard window).
    for (QObject* o = page->parent(); o; o = o->parent()) {
        if (auto* w = qobject_cast<AdifWizard*>(o)) return w;
    }
    // Reached when the page is not yet inside a wizard, as before addPage. Release builds drop the
    // assertion, so callers then get null.
    Q_ASSERT(false);
    return nullptr;
}

std::optional<QVariant> find_setting(const SettingsState& settings, QStringView key) {
    for (const auto& [name, value] : settings) {
        // The first match wins if a key occurs twice.
        if (name == key) return value;
    }
    return std::nullopt;
}

AdifWizard::AdifWizard() : QWizard(nullptr), settings(ORG_NAME, APP_NAME) {
    setWindowTitle(QStringLiteral("%1 - ADIF Converter Wizard v%2").arg(APP_NAME, APP_VERSION));
    setWizardStyle(QWizard::ModernStyle);
    setOption(QWizard::NoBackButtonOnStartPage, true);
    setOption(QWizard::HaveHelpButton, true);
    setButtonText(QWizard::HelpButton, QStringLiteral("About"));
    connect(this, &QWizard::helpRequested, this, &AdifWizard::show_about);

    const QIcon icon = program_icon();
    if (!icon.isNull()) setWindowIcon(icon);

    // The order of these calls is the order in which the pages are shown, and the wizard takes
    // ownership of each.
    addPage(new PageFiles);
    addPage(new PageOptions);
    addPage(new PageConvert);
}

void AdifWizard::show_about() {
    QMessageBox::about(
        this, QStringLiteral("About %1").arg(APP_NAME),
        QStringLiteral("<b>%1</b> v%2<br>Convertitore/normalizzatore ADIF per radioamatori.<br>"
                       "<br><b>Profili:</b> hrd / log4om / generic<br>"
                       "<b>Keep-all:</b> nessuna perdita dati")
            .arg(APP_NAME, APP_VERSION));
}

SettingsState AdifWizard::settings_state() {
    const std::array<QString, 10> keys{
        setting_key::last_dir,     setting_key::last_input,       setting_key::last_output,
        setting_key::last_profile, setting_key::last_keep_all,    setting_key::last_log_level,
        setting_key::last_repair,  setting_key::last_output_text, setting_key::last_check,
        setting_key::last_fix,
    };
    SettingsState result;
    for (const QString& key : keys) {
        QVariant value = settings.value(key);
        // An absent key is left out, not returned as an empty value, so find_setting can tell the
        // two apart and callers can apply their own default.
        if (!value.isValid()) continue;
        // Every flag is read by the same rule.
        if (key == setting_key::last_keep_all || key == setting_key::last_repair ||
            key == setting_key::last_check || key == setting_key::last_fix)
            value = parse_keep_all(value);
        result.append({key, value});
    }
    return result;
}

void AdifWizard::save_settings_state(const SettingsState& values) {
    // Keys missing from the list keep their stored values; nothing is removed.
    for (const auto& [key, value] : values) settings.setValue(key, value);
}
