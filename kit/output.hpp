// The door kit's output channel (binary mode), its colour codes and pause.
#pragma once

#include <cstdint>
#include <string_view>

namespace kit {

inline uint8_t current_colour = 0;
inline bool output_aborted = false;
inline uint8_t line_count = 0;
inline bool screen_cleared = false;

void send_char(uint8_t c);
void send_text(std::string_view text);
int send_format(const char* format, ...) __attribute__((format(printf, 1, 2)));
void send_raw_text(std::string_view text);
int send_raw_format(const char* format, ...) __attribute__((format(printf, 1, 2)));
int visible_length(std::string_view text);
void set_colour(uint8_t attribute);
// Clears the caller's screen (and the local console).
void clear_screen();
void kit_pause();
void save_line();
void restore_line();

}  // namespace kit
