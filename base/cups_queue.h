// SPDX-License-Identifier: GPL-3.0-or-later
// The CUPS queues, through CUPS's own library: whether a queue is there,
// its paper, the server's default queue, and a PDF handed over as a job with
// the server's answer checked.  No Qt.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace cupsqueue {

// A sheet in millimetres with the margins the printer cannot print on.
struct Media {
    double width = 0, length = 0;
    double left = 0, right = 0, top = 0, bottom = 0;
};

// A paper by its PWG media name ("iso_a4_210x297mm"), as IPP and the
// queues' choices name it.
struct Paper {
    std::string name;
    Media media;
};
inline constexpr const char* A4_PAPER = "iso_a4_210x297mm";

// The papers the queue offers, in its order; empty for a queue without
// choices (a raw queue) or when no server answers.
std::vector<Paper> papers(const std::string& queue);

// The paper `name`: the queue's own entry (with its margins) where the
// queue offers it, else the size the name stands for, without margins;
// nullopt for a name that stands for no size.
std::optional<Media> paper(const std::string& queue, const std::string& name);

// Whether the server knows the queue; `media` gets its default paper where
// the queue names one.  False as well when the server cannot be reached.
bool exists(const std::string& queue, std::optional<Media>* media = nullptr);

// The server's (or the user's lpoptions') default queue; empty when there
// is none or no server answers.
std::string defaultQueue();

// The server's queues by name, in its order; empty when there are none or
// no server answers.
std::vector<std::string> queues();

// Hands the PDF file to the queue as a job named `title`; a sheet printed
// whole is not scaled to the printable area.  A `media` named is the paper
// the job asks for, instead of the queue's default.  True only when the server
// gave the job a number: a queue that refuses jobs, one that is gone and a
// server that does not answer all end in false.
bool submit(const std::string& queue, const std::string& pdfPath, const std::string& title, bool wholeSheet,
            const std::string& media = {});

}  // namespace cupsqueue
