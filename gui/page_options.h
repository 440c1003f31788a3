// Page 2: profile, keep-all, forced ADIF_VER, minimum log level, the repair of other programs'
// text, the output text and the check and fixes of the values, with a preview of the chosen input
// and a notice of what its default reading would lose.
#pragma once

#include <QWizardPage>

#include <optional>

#include "adiflib/adif.h"

class AdifWizard;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;

class PageOptions : public QWizardPage {
    Q_OBJECT

public:
    explicit PageOptions(QWidget* parent = nullptr);

    // Restores the remembered choices, then previews the input, selects the profile the core
    // suggests for it and shows what the diagnosis of its bytes finds.
    void initializePage() override;
    // Checks the forced version and stores the choices in the state and the settings.
    bool validatePage() override;

    QComboBox* profile;
    QCheckBox* keep_all;
    QCheckBox* force_ver;
    QLineEdit* adif_ver;
    QComboBox* log_level;
    QCheckBox* repair;
    // The output texts in adif::OUTPUT_TEXT_ROWS order, each shown by its choice text, with
    // its name as data.
    QComboBox* output_text;
    // The check of the values, and the fixes of the certain ones, enabled only with the check.
    QCheckBox* check_values;
    QCheckBox* fix_values;
    QLabel* preview;
    // Below the preview; hidden unless the diagnosis of the input found something.
    QLabel* notice;

private:
    void show_notice();

    // Of the input last previewed; none when it could not be read.
    std::optional<adif::Diagnosis> diagnosis;
};
