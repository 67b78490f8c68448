/*
 * Sets up Qt's own file dialog with Ukrainian labels and a proxy model that rewrites the display
 * text of the file model's size, type and date columns. existingDirectory and openFileName build a
 * dialog on the stack and set its file mode before calling prepare, because prepare reads that
 * mode to choose the file-name and accept labels. They then run the dialog modally and return the
 * first selected path, or an empty string on cancel or an empty selection.
 */
#include "widgets/FileDialogs.h"

#include <QFileDialog>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QIdentityProxyModel>
#include <QLocale>
#include <QTreeView>

namespace {

// The order matches QFileSystemModel's columns, so these values are used directly as column
// numbers in both the proxy and the header view.
enum Column { NameColumn, SizeColumn, TypeColumn, TimeColumn };

// Qt's locale data has no Ukrainian byte units ("KiB"): the program's own.
QString sizeText(qint64 bytes) {
    if (bytes < 1024) return QStringLiteral("%1 байт").arg(bytes);
    static const char* const units[] = {"КБ", "МБ", "ГБ", "ТБ"};
    double value = double(bytes) / 1024;
    int unit = 0;
    while (value >= 1024 && unit < 3) {
        value /= 1024;
        ++unit;
    }
    return QLocale().toString(value, 'f', value < 10 ? 1 : 0) + QLatin1Char(' ') + QString::fromUtf8(units[unit]);
}

class UkrainianFileColumns : public QIdentityProxyModel {
public:
    using QIdentityProxyModel::QIdentityProxyModel;

    // Only the display text of the size, type and time columns is replaced; the name column, every
    // other role, and a source that is not a QFileSystemModel all pass through unchanged.
    QVariant data(const QModelIndex& index, int role) const override {
        auto* files = qobject_cast<QFileSystemModel*>(sourceModel());
        if (role != Qt::DisplayRole || !files || index.column() == NameColumn)
            return QIdentityProxyModel::data(index, role);
        // isDir, size and lastModified are asked of the source model, so the proxy index must be
        // mapped to it first.
        const QModelIndex source = mapToSource(index);
        const bool folder = files->isDir(source);
        switch (index.column()) {
        case SizeColumn:
            // Folders get no size text instead of the file model's own folder size.
            return folder ? QString() : sizeText(files->size(source));
        case TypeColumn:
            return folder ? QStringLiteral("Тека") : QIdentityProxyModel::data(index, role);
        case TimeColumn:
            return QLocale().toString(files->lastModified(source), QLocale::ShortFormat);
        default:
            return QIdentityProxyModel::data(index, role);
        }
    }

    // Only the horizontal display-role captions of the four known columns are replaced; anything
    // else falls back to the source model's header.
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
        if (orientation == Qt::Horizontal && role == Qt::DisplayRole) {
            switch (section) {
            case NameColumn: return QStringLiteral("Ім'я");
            case SizeColumn: return QStringLiteral("Розмір");
            case TypeColumn: return QStringLiteral("Тип");
            case TimeColumn: return QStringLiteral("Змінено");
            default: break;
            }
        }
        return QIdentityProxyModel::headerData(section, orientation, role);
    }
};

} // namespace

namespace FileDialogs {

void prepare(QFileDialog& dialog) {
    // The proxy model and the label texts set below only take effect in Qt's own dialog, not in a
    // native one.
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    dialog.setLocale(QLocale());
    // Parented to the dialog, so the proxy is freed with it.
    dialog.setProxyModel(new UkrainianFileColumns(&dialog));
    dialog.setLabelText(QFileDialog::LookIn, QStringLiteral("Шукати в:"));
    dialog.setLabelText(QFileDialog::FileName,
                        dialog.fileMode() == QFileDialog::Directory ? QStringLiteral("Тека:")
                                                                    : QStringLiteral("Ім'я файлу:"));
    dialog.setLabelText(QFileDialog::FileType, QStringLiteral("Тип файлів:"));
    dialog.setLabelText(QFileDialog::Accept,
                        dialog.fileMode() == QFileDialog::Directory ? QStringLiteral("Вибрати")
                                                                    : QStringLiteral("Відкрити"));
    dialog.setLabelText(QFileDialog::Reject, QStringLiteral("Скасувати"));
    // The object name is that of the details view inside Qt's widget-based dialog; if no such
    // child is found, the column widths are left as they are.
    if (auto* details = dialog.findChild<QTreeView*>(QStringLiteral("treeView"))) {
        for (int column : {SizeColumn, TypeColumn, TimeColumn})
            details->header()->setSectionResizeMode(column, QHeaderView::ResizeToContents);
    }
}

QString existingDirectory(QWidget* parent, const QString& title, const QString& start) {
    QFileDialog dialog(parent, title, start);
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly, true);
    prepare(dialog);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return QString();
    return dialog.selectedFiles().constFirst();
}

QString openFileName(QWidget* parent, const QString& title, const QString& current, const QString& filter) {
    QFileDialog dialog(parent, title, current, filter);
    dialog.setFileMode(QFileDialog::ExistingFile);
    if (!current.isEmpty()) dialog.selectFile(current);
    prepare(dialog);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return QString();
    return dialog.selectedFiles().constFirst();
}

} // namespace FileDialogs
