#pragma once
// Buffered text output of the XML writer. Characters collect in a fixed
// buffer that is handed to a sink chunk by chunk, so a large document is
// never copied while it grows and can be encoded and written to a stream
// as it is produced.

#include <QString>
#include <QStringView>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

namespace dunel {

class TXmlOut {
public:
    using TSink = std::function<void(QStringView)>;

    explicit TXmlOut(TSink aSink) : fSink(std::move(aSink)), fBuffer(new char16_t[kSize]) {}
    TXmlOut(const TXmlOut&) = delete;
    TXmlOut& operator=(const TXmlOut&) = delete;

    void Put(char16_t c) {
        if (fLength == kSize) Flush();
        fBuffer[fLength++] = c;
    }

    void Put(QStringView s) {
        const qsizetype n = s.size();
        if (n == 0) return; // a null string has no characters to copy
        if (n > kSize - fLength) {
            Flush();
            if (n > kSize) {
                fSink(s);
                return;
            }
        }
        std::memcpy(fBuffer.get() + fLength, s.utf16(), static_cast<size_t>(n) * sizeof(char16_t));
        fLength += n;
    }

    // Hands on what is still buffered; call once the text is complete.
    void Finish() { Flush(); }

private:
    void Flush() {
        if (fLength == 0) return;
        fSink(QStringView(fBuffer.get(), fLength));
        fLength = 0;
    }

    static constexpr qsizetype kSize = 16384;
    TSink fSink;
    std::unique_ptr<char16_t[]> fBuffer;
    qsizetype fLength = 0;
};

// Runs aWrite on an output and returns everything written as one string,
// built at its final size.
template <typename F>
QString CollectXmlText(F&& aWrite) {
    std::vector<QString> chunks;
    qsizetype total = 0;
    TXmlOut out([&](QStringView chunk) {
        chunks.push_back(chunk.toString());
        total += chunk.size();
    });
    aWrite(out);
    out.Finish();
    if (chunks.size() == 1) return std::move(chunks.front());
    QString text;
    text.reserve(total);
    for (const QString& chunk : chunks) text += chunk;
    return text;
}

} // namespace dunel
