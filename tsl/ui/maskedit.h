#pragma once

#include <QString>

class QLineEdit;

// A masked field over a QLineEdit: a mask with a digit place at each 'D' and fixed
// characters elsewhere (a blank in the mask shows the template's character there), only the
// valid characters may be typed, and Text() returns the digit places alone, with the fill
// character where a place is empty. User-interface thread only.
class MaskEdit {
public:
    explicit MaskEdit(QLineEdit* edit) : m_edit(edit) {}

    // mask "DDDD DD DD", display template "____-__-__", fill '_', valid "0123456789".
    void EnableMask(const QString& mask, const QString& displayTemplate, QChar fill,
                    const QString& validChars);
    // Sets the field from text laid out like the template ("2021-03-05"); places that hold no
    // digit stay empty.
    void SetText(const QString& text);
    [[nodiscard]] QString Text() const;
    [[nodiscard]] QLineEdit* Edit() const { return m_edit; }

private:
    QLineEdit* m_edit;
    QString m_mask;
    QString m_template;
    QChar m_fill = QLatin1Char('_');
};
