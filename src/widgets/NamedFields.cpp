/*
 * Each helper creates a widget owned by parent, names it from a Latin-1 C string, and returns it;
 * lineEdit also caps the text length.
 */
#include "widgets/NamedFields.h"

#include <QCheckBox>
#include <QLineEdit>

namespace NamedFields {

QLineEdit* lineEdit(QWidget* parent, const char* name, int maxLength) {
    auto* e = new QLineEdit(parent);
    e->setObjectName(QLatin1String(name));
    e->setMaxLength(maxLength);
    return e;
}

QCheckBox* checkBox(QWidget* parent, const char* name, const QString& text) {
    auto* c = new QCheckBox(text, parent);
    c->setObjectName(QLatin1String(name));
    return c;
}

} // namespace NamedFields
