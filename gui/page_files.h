// Page 1: the input ADIF file and the output file.
#pragma once

#include <QWizardPage>

class AdifWizard;
class QLineEdit;
class QPushButton;

class PageFiles : public QWizardPage {
    Q_OBJECT

public:
    explicit PageFiles(QWidget* parent = nullptr);

    void initializePage() override;
    // Checks both paths; on success stores them, trimmed, in the state and the settings.
    bool validatePage() override;

    QLineEdit* in_edit;
    QPushButton* in_btn;
    QLineEdit* out_edit;
    QPushButton* out_btn;

public slots:
    void pick_input();
    void pick_output();

private:
    QString start_folder() const;
};
