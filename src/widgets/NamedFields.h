#pragma once

#include <QString>

class QCheckBox;
class QLineEdit;
class QWidget;

// Form fields that carry their object name (the settings' key names): the
// pages' tests and style rules find them by it.
namespace NamedFields {
constexpr int kTextLimit = 200;
QLineEdit* lineEdit(QWidget* parent, const char* name, int maxLength = kTextLimit);
QCheckBox* checkBox(QWidget* parent, const char* name, const QString& text);
} // namespace NamedFields
