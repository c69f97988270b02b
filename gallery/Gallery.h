#pragma once
// The windows of the gallery. Each *Windows.cpp file adds its windows, one line each:
//
//     ZLV_GALLERY_WINDOW("msgbox-kind0", [] { return buildSomeWindow(); });
//
// The factory returns a new top-level widget, not shown yet; the gallery shows it, waits until
// its pixels stop changing, writes "<name>.png" and deletes it. A window that never settles (a
// running animation) fails the run, so factories stop their animations.

#include <QWidget>

#include <functional>
#include <vector>

struct GalleryWindow {
    const char* name;
    std::function<QWidget*()> create;
};

class Gallery {
public:
    static std::vector<GalleryWindow>& windows();

    struct Entry {
        Entry(const char* name, std::function<QWidget*()> create);
    };
};

#define ZLV_GALLERY_CONCAT2(a, b) a##b
#define ZLV_GALLERY_CONCAT(a, b) ZLV_GALLERY_CONCAT2(a, b)
#define ZLV_GALLERY_WINDOW(name, factory) \
    static const Gallery::Entry ZLV_GALLERY_CONCAT(galleryWindow_, __LINE__)(name, factory)
