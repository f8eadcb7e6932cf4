#include "tsl/ui/maskedit.h"

#include <QLineEdit>

void MaskEdit::EnableMask(const QString& mask, const QString& displayTemplate, QChar fill,
                          const QString& validChars) {
    m_mask = mask;
    m_template = displayTemplate;
    m_fill = fill;
    // Optional digit places ('9'), so that a partly typed text stays in the field and the
    // dialog can say what is wrong with it; the fixed characters are escaped literals.
    Q_ASSERT(validChars == QLatin1String("0123456789")); // the only set the '9' places take
    QString qtMask;
    for (qsizetype i = 0; i < mask.size(); ++i) {
        if (mask[i] == QLatin1Char('D'))
            qtMask += QLatin1Char('9');
        else {
            qtMask += QLatin1Char('\\');
            qtMask += i < displayTemplate.size() ? displayTemplate[i] : mask[i];
        }
    }
    qtMask += QLatin1Char(';');
    qtMask += fill;
    m_edit->setInputMask(qtMask);
}

void MaskEdit::SetText(const QString& text) {
    QString shown = m_template;
    if (text.size() == m_mask.size())
        for (qsizetype i = 0; i < m_mask.size(); ++i)
            if (m_mask[i] == QLatin1Char('D') && text[i].isDigit())
                shown[i] = text[i];
    m_edit->setText(shown);
}

QString MaskEdit::Text() const {
    const QString shown = m_edit->displayText();
    QString digits;
    for (qsizetype i = 0; i < m_mask.size(); ++i) {
        if (m_mask[i] != QLatin1Char('D'))
            continue;
        const QChar c = i < shown.size() ? shown[i] : m_fill;
        digits += c.isDigit() ? c : m_fill;
    }
    return digits;
}
