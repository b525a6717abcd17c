// What the enterprise page demands of the record before it saves it: the required
// fields in a fixed order, then the fields that must not carry characters unsafe
// in the web application's SQL and paths. Each check stops at the first failure and
// names the message to show and the field to focus (empty: focus unchanged).
#pragma once

#include "uShareTypes.h"

#include <QString>

struct TEntInfoProblem {
    QString Text;   // empty: the record passes
    QString Focus;  // objectName of the edit that takes the focus
    bool Failed() const { return !Text.isEmpty(); }
};

// `info` as the form gives it: texts trimmed, the enterprise ID as typed; an empty
// province, city or industry means no selection.
TEntInfoProblem CheckRequired(const TEntInfo& info);
TEntInfoProblem CheckUnsafeChars(const TEntInfo& info);

// Keys each filtered edit accepts (backspace always).
bool EmailKeyAccepted(QChar key);
bool QQKeyAccepted(QChar key);
bool TelKeyAccepted(QChar key);
