#pragma once
// A small SHA-256 whose state can be set from a published digest: what an
// attacker uses to extend a message signed as SHA-256(key + message) without
// knowing the key. The result file tests forge such an extension to show that
// verify refuses it.

#include <QByteArray>
#include <QtGlobal>

#include <array>

class Sha256Resumable {
public:
    static constexpr int kBlockSize = 64;

    Sha256Resumable()
        : m_h{{0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab,
               0x5be0cd19}}
    {
    }

    // Carries on from a finished digest of a message of `hashedLength` bytes
    // plus its padding: the state is the digest itself.
    static Sha256Resumable fromDigest(const QByteArray& digest, quint64 hashedLength)
    {
        Sha256Resumable s;
        for (int i = 0; i < 8; ++i)
            s.m_h[i] = word(digest.constData() + 4 * i);
        s.m_length = hashedLength + quint64(padding(hashedLength).size());
        return s;
    }

    // The bytes SHA-256 appends to a message of `length` bytes before its last
    // block: 0x80, NUL bytes, and the length in bits, big-endian.
    static QByteArray padding(quint64 length)
    {
        QByteArray pad(1, char(0x80));
        while ((length + quint64(pad.size())) % kBlockSize != kBlockSize - 8)
            pad += char(0);
        const quint64 bits = length * 8;
        for (int shift = 56; shift >= 0; shift -= 8)
            pad += char((bits >> shift) & 0xFF);
        return pad;
    }

    void add(const QByteArray& data)
    {
        m_pending += data;
        m_length += quint64(data.size());
        while (m_pending.size() >= kBlockSize) {
            compress(m_pending.constData());
            m_pending.remove(0, kBlockSize);
        }
    }

    QByteArray result()
    {
        const quint64 length = m_length;
        add(padding(length));
        QByteArray out;
        for (quint32 v : m_h)
            for (int shift = 24; shift >= 0; shift -= 8)
                out += char((v >> shift) & 0xFF);
        return out;
    }

private:
    static quint32 word(const char* p)
    {
        const auto* b = reinterpret_cast<const unsigned char*>(p);
        return quint32(b[0]) << 24 | quint32(b[1]) << 16 | quint32(b[2]) << 8 | quint32(b[3]);
    }
    static quint32 rotr(quint32 x, int n) { return (x >> n) | (x << (32 - n)); }

    void compress(const char* block)
    {
        static const quint32 k[64] = {
            0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
            0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
            0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
            0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
            0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
            0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
            0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
            0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
        };
        quint32 w[64];
        for (int i = 0; i < 16; ++i)
            w[i] = word(block + 4 * i);
        for (int i = 16; i < 64; ++i) {
            const quint32 s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
            const quint32 s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
            w[i] = w[i - 16] + s0 + w[i - 7] + s1;
        }
        quint32 a = m_h[0], b = m_h[1], c = m_h[2], d = m_h[3], e = m_h[4], f = m_h[5], g = m_h[6],
                h = m_h[7];
        for (int i = 0; i < 64; ++i) {
            const quint32 t1 = h + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + k[i] + w[i];
            const quint32 t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
            h = g;
            g = f;
            f = e;
            e = d + t1;
            d = c;
            c = b;
            b = a;
            a = t1 + t2;
        }
        const quint32 out[8] = {a, b, c, d, e, f, g, h};
        for (int i = 0; i < 8; ++i)
            m_h[i] += out[i];
    }

    std::array<quint32, 8> m_h;
    quint64 m_length = 0;
    QByteArray m_pending;
};
