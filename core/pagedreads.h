#pragma once

#include <QHash>
#include <QSet>
#include <QString>

// A server decides how many pages a listing takes. One that always answers "more" with a fresh
// cursor would keep the client asking for ever and, where pages pile up in memory until the
// last one, growing without end; so every paged read counts its run against one bound.
struct PageBound {
    int pages = 500;
    qsizetype rows = 10000; // held in memory by a read that keeps its pages until the last
    // The reply bytes of one run: what a read that keeps its pages holds, and what one that files
    // them writes before the next refresh goes on.
    qsizetype bytes = 16 * 1024 * 1024;
};

// The runs of the paged reads under way, by read name. A run is the pages from a first request
// to the page that asks for no more.
class PagedReads {
public:
    // At every request of `read`: a fresh count, unless follow() just let this page come.
    void start(const QString& read)
    {
        Run& run = m_runs[read];
        if (!run.following)
            run = {};
        run.following = false;
    }
    // A page of `pageBytes` asked for another: counts it, with the `held` rows the read keeps so
    // far; true when the next page may come, false (the read marked as stopped) once that would
    // pass `bound`.
    bool follow(const QString& read, const PageBound& bound, qsizetype held = 0, qsizetype pageBytes = 0)
    {
        Run& run = m_runs[read];
        ++run.pages;
        run.bytes += pageBytes;
        run.following = run.pages < bound.pages && held <= bound.rows && run.bytes <= bound.bytes;
        if (!run.following)
            m_stopped.insert(read);
        return run.following;
    }
    // Whether a run of `read` was stopped at the bound since the last clear().
    bool stopped(const QString& read) const { return m_stopped.contains(read); }
    // The pages the last run of `read` has taken.
    int pages(const QString& read) const { return m_runs.value(read).pages; }
    // The reply bytes the last run of `read` has taken.
    qsizetype bytes(const QString& read) const { return m_runs.value(read).bytes; }
    void clear()
    {
        m_runs.clear();
        m_stopped.clear();
    }

private:
    struct Run {
        int pages = 0;
        qsizetype bytes = 0;
        bool following = false;
    };
    QHash<QString, Run> m_runs;
    QSet<QString> m_stopped;
};
