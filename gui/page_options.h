// Page 2: profile, keep-all, forced ADIF_VER and minimum log level, with a preview of the
// chosen input.
#pragma once

#include <QWizardPage>

class AdifWizard;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;

class PageOptions : public QWizardPage {
    Q_OBJECT

public:
    explicit PageOptions(QWidget* parent = nullptr);

    // Restores the remembered choices, then previews the input and selects the profile the
    // core suggests for it.
    void initializePage() override;
    // Checks the forced version and stores the choices in the state and the settings.
    bool validatePage() override;

    QComboBox* profile;
    QCheckBox* keep_all;
    QCheckBox* force_ver;
    QLineEdit* adif_ver;
    QComboBox* log_level;
    QLabel* preview;

private:
};
