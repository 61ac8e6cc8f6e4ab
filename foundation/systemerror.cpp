/*
 * Turns errno values into text for a message in layers, where a function answers the codes it
 * knows and hands the rest on. FileErrorText takes the causes that read differently for files,
 * then falls back to SystemErrorText, which tries the Russian table and asks strerror_r last.
 * TextWithCode joins a caller's text, an optional file reason and a number. Nothing is kept
 * between calls.
 */
#include "foundation/systemerror.h"

#include <cerrno>
#include <cstring>

namespace dunel {

namespace {

// Returns a UTF-8 literal, or null for a code it does not list, which sends SystemErrorText on to
// the system's text. On Linux EWOULDBLOCK equals EAGAIN, so a case for it would be a duplicate and
// not compile.
const char* RussianText(int aCode) {
    switch (aCode) {
    case ENOENT:
    case ENODEV: return "нет такого устройства";
    case ENXIO: return "устройство не подключено";
    case EBUSY: return "устройство занято";
    case EACCES: return "нет доступа";
    case EPERM: return "операция не разрешена";
    case EIO: return "ошибка ввода-вывода";
    case ENOTTY: return "не терминал";
    case EINVAL: return "недопустимый параметр";
    case EAGAIN: return "ресурс временно недоступен";
    case ENOMEM: return "недостаточно памяти";
    case EMFILE:
    case ENFILE: return "открыто слишком много файлов";
    case ETIMEDOUT: return "время ожидания истекло";
    case ECONNREFUSED: return "в соединении отказано";
    case ECONNRESET: return "соединение сброшено другой стороной";
    case ECONNABORTED: return "соединение прервано";
    case EPIPE: return "соединение разорвано";
    case ENETUNREACH: return "сеть недоступна";
    case EHOSTUNREACH: return "узел недоступен";
    case EADDRNOTAVAIL: return "адрес недоступен";
    default: return nullptr;
    }
}

} // namespace

QString SystemErrorText(int aCode) {
    if (const char* text = RussianText(aCode)) return QString::fromUtf8(text);
    char buffer[256];
    // The GNU strerror_r: the text is in the buffer or a static string.
    return QString::fromLocal8Bit(strerror_r(aCode, buffer, sizeof buffer));
}

QString SystemErrorWithCode(int aCode) { return TextWithCode(SystemErrorText(aCode), aCode); }

// ENOENT must be caught before the fallback, which would call a missing file a missing device.
// EBUSY has no case here and so keeps the device wording.
QString FileErrorText(int aCode) {
    switch (aCode) {
    case ENOENT: return QStringLiteral("нет такого файла или папки");
    case ENOSPC: return QStringLiteral("на диске нет места");
    case EDQUOT: return QStringLiteral("превышена дисковая квота");
    case EROFS: return QStringLiteral("диск доступен только для чтения");
    case EISDIR: return QStringLiteral("это папка");
    case ENOTDIR: return QStringLiteral("часть пути не является папкой");
    case EEXIST: return QStringLiteral("файл уже существует");
    case ENOTEMPTY: return QStringLiteral("папка не пуста");
    case ENAMETOOLONG: return QStringLiteral("слишком длинное имя");
    case ELOOP: return QStringLiteral("слишком много символических ссылок");
    case EFBIG: return QStringLiteral("файл слишком велик");
    case ETXTBSY: return QStringLiteral("файл занят");
    case EXDEV: return QStringLiteral("файл нельзя перенести на другой диск");
    default: return SystemErrorText(aCode);
    }
}

QString TextWithCode(const QString& aText, int aCode, int aSystemCode) {
    // Text "X", aCode 5 and aSystemCode ENOENT give "X: нет такого файла или папки (код: 5)"; the
    // system code's own number is not shown.
    const QString text = aSystemCode != 0 ? aText + QStringLiteral(": ") + FileErrorText(aSystemCode) : aText;
    // Both at once, so a '%' in the text is never taken for a place.
    return QStringLiteral("%1 (код: %2)").arg(text, QString::number(aCode));
}

} // namespace dunel
