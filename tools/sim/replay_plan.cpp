/*
 * Cuts a navdata recording into datagrams for replay, each giving the offset and size of its bytes
 * and a due time. cutStretch finds the pieces: the bytes before the first packet, then each packet
 * with the bytes up to the next packet start. next splits those pieces at kMaxDatagramSize and
 * skips all-zero parts that hold no packet. walk_ finds and decodes packets, while bytes_ reads
 * the contents for the zero test and for copy, which throw if the file has shrunk since.
 * PlanReplay gathers every datagram of an in-memory span, and OpenReplay vets a file first.
 */
#include "replay_plan.h"

#include "kestrix/message_text.h"
#include "kestrix/stream_file.h"

#include <algorithm>
#include <cstring>

namespace kestrix::sim {

ReplayCutter::ReplayCutter(StreamReader walk, StreamReader bytes)
    : walk_(std::move(walk)), bytes_(std::move(bytes))
{
    if (const StreamFile* f = walk_.file())
        f->adviseSequential();
}

void ReplayCutter::rewind()
{
    decoder_ = NavdataDecoder{};
    decoder_.recordMask = 0; // only the record times pace the replay
    started_ = false;
    packet_ = -1;
    pieceFrom_ = pieceTo_ = 0;
    pieceDue_ = due_ = 0;
    piecePacket_ = pieceShortened_ = false;
    haveTime_ = false;
    lastTime_ = 0;
}

bool ReplayCutter::cutStretch()
{
    if (!started_) {
        started_ = true;
        // With no packet anywhere this is -1, and the replay yields nothing.
        packet_ = FindPacketStart(walk_, 0);
        if (packet_ > 0) {
            // The bytes in front of the first packet, on their own, at once.
            pieceFrom_ = 0;
            pieceTo_ = packet_;
            pieceDue_ = 0;
            piecePacket_ = pieceShortened_ = false;
            return true;
        }
    }
    if (packet_ < 0)
        return false;
    // The packet at packet_, with the bytes up to the next one or the end.
    const int64_t end = DecodeNavdataPacket(walk_, packet_, decoder_);
    pieceShortened_ = false;
    if (decoder_.recordTime > 0) {
        // The due time grows only when the record time moves forward, and each jump is capped at
        // maxGap_. With maxGap_ 2, times 10, 10.5 and 30 give due times 0, 0.5 and 2.5, and the
        // last piece is marked shortened.
        if (haveTime_ && decoder_.recordTime > lastTime_) {
            const double wait = decoder_.recordTime - lastTime_;
            pieceShortened_ = wait > maxGap_;
            due_ += pieceShortened_ ? maxGap_ : wait;
        }
        haveTime_ = true;
        lastTime_ = decoder_.recordTime;
    }
    // Cleared so that a packet carrying no time does not reuse the previous packet's time.
    decoder_.recordTime = 0;
    const int64_t following = FindPacketStart(walk_, end);
    pieceFrom_ = packet_;
    // With no later packet, the piece runs to the end of the file. The max keeps it from running
    // backwards.
    pieceTo_ = following >= 0 ? following : std::max(walk_.size(), packet_);
    pieceDue_ = due_;
    piecePacket_ = true;
    packet_ = following;
    // An empty piece ends the replay.
    return pieceTo_ > pieceFrom_;
}

bool ReplayCutter::zeros(int64_t from, int64_t to)
{
    while (from < to) {
        int64_t got = 0;
        const uint8_t* p = bytes_.at(from, std::min<int64_t>(to - from, int64_t(StreamReader::kMaxRequest)), got);
        if (got <= 0)
            throw StreamReadError(StreamReadError::Kind::Changed,
                                  bytes_.file() ? bytes_.file()->changedText() : "the recording ended early");
        const auto n = std::size_t(std::min(got, to - from));
        // A block is all zeros exactly when its first byte is zero and it equals itself shifted by
        // one byte. Since got > 0, n is at least 1.
        if (p[0] != 0 || std::memcmp(p, p + 1, n - 1) != 0)
            return false;
        from += int64_t(n);
    }
    return true;
}

bool ReplayCutter::next(ReplayDatagram& out)
{
    // Each round moves on by a piece: it ends at the end of the file.
    for (;;) {
        if (pieceFrom_ == pieceTo_ && !cutStretch())
            return false;
        // A stretch longer than one datagram goes out over several rounds, and every part keeps
        // the stretch's due time.
        const int64_t n = std::min<int64_t>(pieceTo_ - pieceFrom_, int64_t(kMaxDatagramSize));
        const bool packet = piecePacket_;
        const bool shortened = pieceShortened_;
        piecePacket_ = pieceShortened_ = false; // the rest of a long stretch holds no packet
        // Only pieces without a packet are tested for zeros. Skipped bytes are counted but not
        // sent.
        if (!packet && zeros(pieceFrom_, pieceFrom_ + n)) {
            skippedBytes_ += uint64_t(n);
            pieceFrom_ += n;
            continue;
        }
        out = {std::size_t(pieceFrom_), std::size_t(n), pieceDue_, shortened};
        pieceFrom_ += n;
        return true;
    }
}

void ReplayCutter::copy(const ReplayDatagram& g, uint8_t* into)
{
    // into must hold g.size bytes. The bytes are read in chunks of at most kMaxRequest.
    int64_t pos = int64_t(g.offset);
    const int64_t end = pos + int64_t(g.size);
    while (pos < end) {
        int64_t got = 0;
        const uint8_t* p =
            bytes_.at(pos, std::min<int64_t>(end - pos, int64_t(StreamReader::kMaxRequest)), got);
        if (got <= 0) // shorter than when it was cut: no longer the same file
            throw StreamReadError(StreamReadError::Kind::Changed,
                                  bytes_.file() ? bytes_.file()->changedText() : "the recording ended early");
        const int64_t n = std::min(got, end - pos);
        std::memcpy(into, p, std::size_t(n));
        into += n;
        pos += n;
    }
}

std::vector<ReplayDatagram> PlanReplay(ByteSpan bytes)
{
    ReplayCutter cutter{StreamReader(bytes), StreamReader(bytes)};
    std::vector<ReplayDatagram> out;
    ReplayDatagram g;
    while (cutter.next(g))
        out.push_back(g);
    return out;
}

std::unique_ptr<ReplayCutter> OpenReplay(const std::string& path, std::string& error)
{
    bool notRegular = false;
    const std::shared_ptr<StreamFile> file =
        StreamFile::Open(path, error, StreamFile::Sources::RegularOnly, &notRegular);
    // This message replaces whatever Open wrote into error.
    if (notRegular)
        error = QuotedForMessage(path) + " is not a regular file: a replay reads its recording as it goes";
    if (!file)
        return nullptr;
    if (file->size() == 0) {
        error = QuotedForMessage(path) + " is empty: nothing to replay";
        return nullptr;
    }
    try {
        // A separate reader scans for a first packet, so the cutter starts on fresh readers. A
        // file with no packet is refused here.
        StreamReader probe(file);
        if (FindPacketStart(probe, 0) < 0) {
            error = QuotedForMessage(path) + " holds no navdata packet: nothing to replay";
            return nullptr;
        }
    } catch (const StreamReadError& e) {
        error = e.what();
        return nullptr;
    }
    return std::make_unique<ReplayCutter>(StreamReader(file), StreamReader(file));
}

} // namespace kestrix::sim
