#include "page_options.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFileInfo>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QVBoxLayout>

#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "adif_wizard.h"
#include "adiflib/adif.h"
#include "file_access.h"
#include "wizard_logic.h"

namespace {

// Shows the wait cursor for as long as it lives.
class WaitCursor {
public:
    WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~WaitCursor() { QApplication::restoreOverrideCursor(); }
    WaitCursor(const WaitCursor&) = delete;
    WaitCursor& operator=(const WaitCursor&) = delete;
};

}  // namespace

PageOptions::PageOptions(QWidget* parent)
    : QWizardPage(parent),
      profile(new QComboBox),
      keep_all(new QCheckBox(QStringLiteral("Keep-all (non perdere nulla)"))),
      force_ver(new QCheckBox(QStringLiteral("Forza ADIF_VER"))),
      adif_ver(new QLineEdit),
      log_level(new QComboBox),
      repair(
          new QCheckBox(QStringLiteral("Ripara testo di altri programmi (codifiche e lunghezze)"))),
      output_text(new QComboBox),
      check_values(new QCheckBox(QStringLiteral("Controlla i valori (ADIF %1)")
                                     .arg(from_utf8(adif::adif_tables_version())))),
      fix_values(new QCheckBox(QStringLiteral("Correggi i valori certi"))),
      preview(new QLabel),
      notice(new QLabel) {
    setTitle(QStringLiteral("Passo 2 - Opzioni"));
    setSubTitle(QStringLiteral("Scegli profilo di conversione e opzioni avanzate."));

    for (std::string_view name : adif::PROFILE_NAMES) profile->addItem(from_utf8(name));
    keep_all->setChecked(true);
    adif_ver->setPlaceholderText(QStringLiteral("es. 3.1.0 (lascia vuoto = auto)"));
    adif_ver->setEnabled(false);
    adif_ver->setAccessibleName(QStringLiteral("ADIF_VER forzato"));
    for (adif::LogLevel level : {adif::LOG_INFO, adif::LOG_WARN, adif::LOG_ERROR})
        log_level->addItem(from_utf8(level));
    for (const adif::OutputTextRow& row : adif::OUTPUT_TEXT_ROWS)
        output_text->addItem(from_utf8(row.choice), from_utf8(row.name));
    preview->setWordWrap(true);
    // A file name is shown as it is, never as markup.
    preview->setTextFormat(Qt::PlainText);
    notice->setWordWrap(true);
    notice->setTextFormat(Qt::PlainText);
    notice->setVisible(false);

    // Unchecking only locks the field; what it holds stays.
    connect(force_ver, &QCheckBox::toggled, adif_ver, &QLineEdit::setEnabled);
    // The notice says whether the repair, as now chosen, mends what was found.
    connect(repair, &QCheckBox::toggled, this, &PageOptions::show_notice);
    // The fixes come with the check: unchecking the check only locks the fixes' box.
    fix_values->setEnabled(false);
    connect(check_values, &QCheckBox::toggled, fix_values, &QCheckBox::setEnabled);

    auto* box = new QGroupBox(QStringLiteral("Opzioni conversione"));
    auto* form = new QFormLayout(box);
    form->addRow(QStringLiteral("Profilo:"), profile);
    form->addRow(QString(), keep_all);
    form->addRow(force_ver, adif_ver);
    form->addRow(QStringLiteral("Livello log minimo:"), log_level);
    form->addRow(QString(), repair);
    form->addRow(QStringLiteral("Testo in uscita:"), output_text);
    form->addRow(QString(), check_values);
    form->addRow(QString(), fix_values);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(box);
    layout->addWidget(preview);
    layout->addWidget(notice);
}

void PageOptions::initializePage() {
    AdifWizard* w = adif_wizard(this);
    const SettingsState settings = w->settings_state();

    // Restored only when stored exactly as listed: case matters and nothing is trimmed.
    const QString last_profile =
        find_setting(settings, setting_key::last_profile).value_or(QVariant()).toString();
    if (const int index =
            profile->findText(last_profile, Qt::MatchExactly | Qt::MatchCaseSensitive);
        index >= 0)
        profile->setCurrentIndex(index);
    keep_all->setChecked(
        find_setting(settings, setting_key::last_keep_all).value_or(true).toBool());
    const QString last_level =
        find_setting(settings, setting_key::last_log_level).value_or(QVariant()).toString();
    if (const int index =
            log_level->findText(last_level, Qt::MatchExactly | Qt::MatchCaseSensitive);
        index >= 0)
        log_level->setCurrentIndex(index);
    repair->setChecked(find_setting(settings, setting_key::last_repair).value_or(false).toBool());
    const QString last_output_text =
        find_setting(settings, setting_key::last_output_text).value_or(QVariant()).toString();
    if (const int index = output_text->findData(last_output_text); index >= 0)
        output_text->setCurrentIndex(index);
    check_values->setChecked(
        find_setting(settings, setting_key::last_check).value_or(false).toBool());
    fix_values->setChecked(find_setting(settings, setting_key::last_fix).value_or(false).toBool());
    fix_values->setEnabled(check_values->isChecked());

    const QString input = w->state.value(state_key::input).toString();
    if (input.isEmpty() || !QFileInfo::exists(input)) return;

    // Read on the GUI thread by design; a large file holds the window for a moment, but only a
    // regular file is read at all (page 1 refused anything else, and a path swapped since is
    // refused without being waited on: the preview then names the file alone). The
    // diagnosis reads the bytes as they are, beside the preview where they are the text; a
    // failure of its own leaves the preview as it would be without it.
    const WaitCursor wait;
    Preview result;
    diagnosis.reset();
    try {
        // The suggestion is searched, and the UTF-8 checked, while the file is read.
        adif::FollowedInput follower(true);
        std::string bytes = read_file_bytes(
            input, nullptr, [&follower](std::string_view so_far) { follower.arrived(so_far); });
        adif::ArrivingInput::Findings found = follower.finish(bytes);
        adif::InputPreparation how;
        how.diagnose = true;
        how.valid_utf8_known = found.valid_utf8;
        how.suggested_profile = std::move(found.profile);
        adif::PreparedInput prepared = adif::prepare_input(std::move(bytes), how);
        result = make_preview(input, prepared.shared_text(), prepared.suggested_profile());
        try {
            diagnosis = prepared.diagnosis();
        } catch (const std::exception&) {
        }
    } catch (const std::exception&) {
        diagnosis.reset();
        result = make_preview(input, std::nullopt);
    }
    preview->setText(result.text);
    if (result.suggested_profile) profile->setCurrentText(*result.suggested_profile);
    show_notice();
}

void PageOptions::show_notice() {
    const QString text = diagnosis ? repair_notice(*diagnosis, repair->isChecked()) : QString();
    notice->setText(text);
    notice->setVisible(!text.isEmpty());
}

bool PageOptions::validatePage() {
    const QString chosen_profile = trimmed(profile->currentText());
    const bool keep = keep_all->isChecked();
    const QString level = trimmed(log_level->currentText());
    const bool repaired = repair->isChecked();
    const QString text = output_text->currentData().toString();
    const bool checked = check_values->isChecked();
    const bool fixed = checked && fix_values->isChecked();

    QVariant forced;  // null: the version is not forced
    if (force_ver->isChecked()) {
        const QString version = trimmed(adif_ver->text());
        if (version.isEmpty()) {
            QMessageBox::warning(
                this, QStringLiteral("Errore"),
                QStringLiteral("Hai selezionato 'Forza ADIF_VER' ma il campo è vuoto."));
            return false;
        }
        if (!adif::fits_header_line(version.toStdString())) {
            QMessageBox::warning(this, QStringLiteral("Errore"),
                                 QStringLiteral("L'ADIF_VER forzato non può contenere '<', '>' o "
                                                "un a capo: romperebbe l'intestazione del file."));
            return false;
        }
        forced = version;
    }

    AdifWizard* w = adif_wizard(this);
    w->state.insert(state_key::profile, chosen_profile);
    w->state.insert(state_key::keep_all, keep);
    w->state.insert(state_key::adif_ver_forced, forced);
    w->state.insert(state_key::min_log_level, level);
    w->state.insert(state_key::repair, repaired);
    w->state.insert(state_key::output_text, text);
    w->state.insert(state_key::check_values, checked);
    w->state.insert(state_key::fix_values, fixed);
    w->save_settings_state({{setting_key::last_profile, chosen_profile},
                            {setting_key::last_keep_all, keep},
                            {setting_key::last_log_level, level},
                            {setting_key::last_repair, repaired},
                            {setting_key::last_output_text, text},
                            {setting_key::last_check, checked},
                            {setting_key::last_fix, fix_values->isChecked()}});
    return true;
}
