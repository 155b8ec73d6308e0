/*
 * Sends frames through read, integrate and write on three threads joined by two bounded queues.
 * runBatch sets finished frames aside, then integrates on the calling thread while a reader thread
 * fills one queue and a writer thread empties the other. Shutdown follows the data: the reader
 * closes the first queue, which ends the integration loop, and that closes the second, which ends
 * the writer. Frames travel as indices into the frame list, which also address their slots in the
 * shared failure reasons.
 */
#include "batch.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

#include <nlohmann/json.hpp>

namespace ombrix::integrate::cli {

namespace {

// A queue between two stages that holds at most `capacity` items; close() ends the consumer's loop.
template <class T> class Pipe
{
public:
    explicit Pipe(std::size_t capacity) : m_capacity(capacity) {}

    // Blocks while the queue is full, which holds a fast stage back to the pace of the next.
    void push(T item)
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return m_items.size() < m_capacity; });
        m_items.push_back(std::move(item));
        m_changed.notify_all();
    }
    void close()
    {
        std::lock_guard lock(m_mutex);
        m_closed = true;
        m_changed.notify_all();
    }
    // Closing discards nothing: queued items are still handed out, and nothing is returned only
    // once the queue is both closed and empty.
    std::optional<T> pop()
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return !m_items.empty() || m_closed; });
        if (m_items.empty())
            return std::nullopt;
        T item = std::move(m_items.front());
        m_items.pop_front();
        m_changed.notify_all();
        return item;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<T> m_items;
    std::size_t m_capacity;
    bool m_closed = false;
};

// Bounds the images in memory: two can wait, one more can sit with the reader blocked in push, and
// one is being integrated.
constexpr std::size_t kFramesAhead = 2;

struct ReadFrame
{
    std::size_t index;
    std::variant<FrameImage, std::string> image;
};

struct Output
{
    std::size_t index;
    FramePattern pattern;
};

} // namespace

BatchSummary runBatch(const std::vector<std::string> &frames, const BatchStages &stages)
{
    std::vector<std::size_t> todo;
    BatchSummary summary;
    for (std::size_t k = 0; k < frames.size(); ++k) {
        if (stages.complete(frames[k]))
            ++summary.skipped;
        else
            todo.push_back(k);
    }
    // Failures are kept per frame and gathered in frame order at the end, whichever stage found them.
    std::vector<std::optional<std::string>> reasons(frames.size());

    Pipe<ReadFrame> toIntegrate(kFramesAhead);
    Pipe<Output> toWrite(kFramesAhead);
    std::jthread reader([&] {
        for (std::size_t k : todo)
            toIntegrate.push({k, stages.read(frames[k])});
        toIntegrate.close();
    });
    std::jthread writer([&] {
        while (auto out = toWrite.pop()) {
            std::string error = stages.write(frames[out->index], out->pattern);
            // The integration loop stores its reason before pushing the frame, and the queue's
            // mutex makes it visible here. That earlier reason is kept over a write error.
            if (!error.empty() && !reasons[out->index])
                reasons[out->index] = std::move(error);
        }
    });
    std::size_t position = 0;
    while (auto frame = toIntegrate.pop()) {
        if (stages.progress)
            stages.progress(++position, todo.size(), frames[frame->index]);
        if (auto *error = std::get_if<std::string>(&frame->image)) {
            reasons[frame->index] = std::move(*error);
            continue;
        }
        BatchStages::Integrated result = stages.integrate(frames[frame->index], std::get<FrameImage>(frame->image));
        frame->image = std::string(); // the image's memory goes before the next frame's is read
        if (!result.failure.empty())
            reasons[frame->index] = std::move(result.failure);
        if (result.output)
            toWrite.push({frame->index, std::move(*result.output)});
    }
    // Without this the writer would wait in pop forever and its join would not return. The reasons
    // are read only after the joins.
    toWrite.close();
    reader.join();
    writer.join();

    // A frame with a reason counts as failed even if its output was written, so done, skipped and
    // failed add up to the number of frames.
    for (std::size_t k : todo) {
        if (reasons[k])
            summary.failed.push_back({frames[k], std::move(*reasons[k])});
        else
            ++summary.done;
    }
    return summary;
}

std::string summaryJson(const BatchSummary &summary, std::size_t index, std::size_t count)
{
    // Made an array up front so that a run without failures gives [] and not null.
    nlohmann::ordered_json failed = nlohmann::ordered_json::array();
    for (const FrameFailure &f : summary.failed)
        failed.push_back({{"frame", f.frame}, {"reason", f.reason}});
    const nlohmann::ordered_json json = {
        {"shard", std::to_string(index + 1) + "/" + std::to_string(count)},
        {"frames", summary.done + summary.skipped + summary.failed.size()},
        {"done", summary.done},
        {"skipped", summary.skipped},
        {"failed", std::move(failed)},
    };
    // Frame names are outside text: invalid UTF-8 is replaced rather than stopping the run.
    return json.dump(1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

} // namespace ombrix::integrate::cli
