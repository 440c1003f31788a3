#include "page_files.h"

#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

#include "adif_wizard.h"
#include "file_access.h"
#include "file_dialogs.h"
#include "file_opening.h"
#include "wizard_logic.h"

namespace {

const QString ADIF_FILTER = QStringLiteral("ADIF (*.adi *.adif);;Tutti i file (*.*)");

// The page only reads a dropped file: it takes it as a copy, never as a move, after which
// the source could delete the original.
bool take_as_copy(QDropEvent* event) {
    if (!(event->possibleActions() & Qt::CopyAction) || !dropped_file(*event->mimeData())) {
        event->ignore();
        return false;
    }
    event->setDropAction(Qt::CopyAction);
    event->accept();
    return true;
}

}  // namespace

PageFiles::PageFiles(QWidget* parent)
    : QWizardPage(parent),
      in_edit(new QLineEdit),
      in_btn(new QPushButton(QStringLiteral("Sfoglia..."))),
      out_edit(new QLineEdit),
      out_btn(new QPushButton(QStringLiteral("Sfoglia..."))) {
    setTitle(QStringLiteral("Passo 1 - Seleziona i file"));
    setSubTitle(QStringLiteral("Scegli il file ADIF di input e dove salvare l'output."));

    // The form labels belong to the rows, not to the fields: name the fields for screen
    // readers.
    in_edit->setAccessibleName(QStringLiteral("Input ADIF"));
    out_edit->setAccessibleName(QStringLiteral("Output ADIF"));
    in_btn->setAccessibleDescription(QStringLiteral("Sfoglia per scegliere il file ADIF di input"));
    out_btn->setAccessibleDescription(
        QStringLiteral("Sfoglia per scegliere dove salvare il file ADIF di output"));

    auto* in_row = new QHBoxLayout;
    in_row->addWidget(in_edit);
    in_row->addWidget(in_btn);
    auto* out_row = new QHBoxLayout;
    out_row->addWidget(out_edit);
    out_row->addWidget(out_btn);

    auto* box = new QGroupBox(QStringLiteral("File"));
    auto* form = new QFormLayout(box);
    form->addRow(QStringLiteral("Input ADIF:"), in_row);
    form->addRow(QStringLiteral("Output ADIF:"), out_row);

    auto* hint = new QLabel(QStringLiteral(
        "Suggerimento: seleziona prima l'input. L'output viene proposto automaticamente."));
    hint->setWordWrap(true);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(box);
    layout->addWidget(hint);

    // The fields would take a dropped file's address as text: they leave drops to the page.
    setAcceptDrops(true);
    in_edit->setAcceptDrops(false);
    out_edit->setAcceptDrops(false);

    connect(in_btn, &QPushButton::clicked, this, &PageFiles::pick_input);
    connect(out_btn, &QPushButton::clicked, this, &PageFiles::pick_output);
}

QString PageFiles::start_folder() const {
    return find_setting(adif_wizard(this)->settings_state(), setting_key::last_dir)
        .value_or(QVariant())
        .toString();
}

void PageFiles::initializePage() {
    const SettingsState settings = adif_wizard(this)->settings_state();
    const QString last_input =
        find_setting(settings, setting_key::last_input).value_or(QVariant()).toString();
    const QString last_output =
        find_setting(settings, setting_key::last_output).value_or(QVariant()).toString();
    if (!last_input.isEmpty()) in_edit->setText(last_input);
    if (!last_output.isEmpty()) out_edit->setText(last_output);
}

void PageFiles::pick_input() {
    const QString path = file_dialogs().open_file(this, QStringLiteral("Seleziona file ADIF"),
                                                  start_folder(), ADIF_FILTER);
    if (path.isEmpty()) return;
    open_input(path);
}

void PageFiles::open_input(const QString& path) {
    in_edit->setText(path);
    // The proposal replaces any output chosen before.
    out_edit->setText(proposed_output_path(path));
    const QString folder = folder_of(path);
    // A dialog only returns files in existing folders; a typed path may name none.
    if (QFileInfo(folder).isDir()) {
        adif_wizard(this)->save_settings_state({{setting_key::last_dir, folder}});
    }
}

void PageFiles::dragEnterEvent(QDragEnterEvent* event) {
    dragMoveEvent(event);
}

void PageFiles::dragMoveEvent(QDragMoveEvent* event) {
    take_as_copy(event);
}

void PageFiles::dropEvent(QDropEvent* event) {
    if (take_as_copy(event)) open_input(*dropped_file(*event->mimeData()));
}

void PageFiles::pick_output() {
    const QString chosen = file_dialogs().save_file(this, QStringLiteral("Salva output ADIF"),
                                                    start_folder(), ADIF_FILTER);
    if (chosen.isEmpty()) return;
    const QString path = with_adi_extension(chosen);
    out_edit->setText(path);
    adif_wizard(this)->save_settings_state({{setting_key::last_dir, folder_of(path)}});
}

bool PageFiles::validatePage() {
    const QString input = trimmed(in_edit->text());
    const QString output = trimmed(out_edit->text());
    const QString title = QStringLiteral("Errore");
    if (input.isEmpty()) {
        QMessageBox::warning(this, title, QStringLiteral("Seleziona un file di input."));
        return false;
    }
    if (!QFileInfo::exists(input)) {
        QMessageBox::warning(this, title, QStringLiteral("Il file di input non esiste."));
        return false;
    }
    // A FIFO, a device or a socket is refused before anything opens it: a FIFO with no writer
    // would hold the window, a device could be read without end.
    if (const QString problem = special_input_problem(input); !problem.isEmpty()) {
        QMessageBox::warning(this, title, problem);
        return false;
    }
    if (output.isEmpty()) {
        QMessageBox::warning(this, title, QStringLiteral("Seleziona un file di output."));
        return false;
    }
    AdifWizard* w = adif_wizard(this);
    w->state.insert(state_key::input, input);
    w->state.insert(state_key::output, output);
    w->save_settings_state({{setting_key::last_input, input}, {setting_key::last_output, output}});
    return true;
}
