#pragma once
// What one call of a spectrum reader gives back. Every reader tells these
// apart; none of them hides in a side flag.
//
//   spectrum   the record holds the next spectrum;
//   end        the input ended cleanly; the record is cleared;
//   damaged    the input is damaged where the reader stands (cut short,
//              broken structure, counts that cannot be): the message has been
//              logged, the record is cleared and nothing more is read from it;
//   readError  the system failed a read: logged, cleared, nothing more read.
//
// A single spectrum that a reader passes over (too large, a bad scan number)
// is logged and counted as not read; the reader then goes on to the next one.
enum class [[nodiscard]] ReadResult { spectrum, end, damaged, readError };

inline bool delivered(ReadResult r) { return r == ReadResult::spectrum; }

// What opening an input gives: opened; the file cannot be opened or read (a
// system failure); or it is no readable input of the format. A refusal has
// logged its message.
enum class [[nodiscard]] OpenResult { opened, cannotOpen, unrecognized };
