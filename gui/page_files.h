// Page 1: the input ADIF file and the output file.
#pragma once

#include <QWizardPage>

class AdifWizard;
class QDragEnterEvent;
class QDragMoveEvent;
class QDropEvent;
class QLineEdit;
class QPushButton;

class PageFiles : public QWizardPage {
    Q_OBJECT

public:
    explicit PageFiles(QWidget* parent = nullptr);

    void initializePage() override;
    // Checks both paths; on success stores them, trimmed, in the state and the settings.
    bool validatePage() override;

    // Fills the page as choosing `path` in the input dialog does: the input, the proposed
    // output and the remembered folder (kept unchanged when that folder does not exist).
    // The page's checks report a missing file on Next.
    void open_input(const QString& path);

    QLineEdit* in_edit;
    QPushButton* in_btn;
    QLineEdit* out_edit;
    QPushButton* out_btn;

public slots:
    void pick_input();
    void pick_output();

protected:
    // One local file dropped anywhere on the page opens it as the input; any other drop is
    // refused.
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    QString start_folder() const;
};
