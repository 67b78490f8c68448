#pragma once

#include <QString>

class QFileDialog;
class QWidget;

// The program's file dialogs: Qt's own dialog (the desktop's would follow
// the system's language) with Ukrainian captions and columns whatever the
// system's locale; sizes and dates in the program's locale (Qt's file model
// formats them with the system's), columns as wide as their contents.
namespace FileDialogs {

void prepare(QFileDialog& dialog);

// As QFileDialog's static functions; an empty text when cancelled.
QString existingDirectory(QWidget* parent, const QString& title, const QString& start);
QString openFileName(QWidget* parent, const QString& title, const QString& current, const QString& filter);

} // namespace FileDialogs
