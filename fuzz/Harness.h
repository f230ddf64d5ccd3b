#pragma once

// The fuzz harnesses, one function each, so that both the libFuzzer programs
// and the ordinary test that replays the kept inputs call the same code. A
// harness returns normally when the input broke nothing; a broken property
// ends the process with a message (see Fail).

#include <cstddef>
#include <cstdint>
#include <string>

namespace tq80::fuzz {

// Hex frame text, framing, CRC, number text, the value encodings and
// decodings and initArr_Long on arbitrary text.
void CodecText(const std::uint8_t* data, std::size_t size);

// Arbitrary reply bytes, in arbitrary chunks and gaps, through cComm and the
// request engine of the real main window under a RequestKind from the input.
// Needs a QApplication.
void ReplyDecoder(const std::uint8_t* data, std::size_t size);

// cComm's receive tick fed arbitrary read results and tick times, past the
// receive buffer's end, with GetData, open, close and send in between.
void ReceiveTick(const std::uint8_t* data, std::size_t size);

// The link's gateway transaction layer, both framings, fed arbitrary bytes at
// arbitrary times through a scripted socket in virtual time.
void GatewayLink(const std::uint8_t* data, std::size_t size);

// tq80ctl's command line, words apart by NUL bytes.
void CtlCommandLine(const std::uint8_t* data, std::size_t size);

// tq80sim's command line, words apart by NUL bytes.
void SimCommandLine(const std::uint8_t* data, std::size_t size);

// apply's profile reader on arbitrary document bytes, directly and as
// standard input, with and without --force.
void ProfileReader(const std::uint8_t* data, std::size_t size);

// tq80d's config reader on arbitrary YAML text, in an environment of links
// and hosts that resolve or not.
void DaemonConfig(const std::uint8_t* data, std::size_t size);

// tq80d's HTTP request head on the bytes a client may send.
void HttpRequest(const std::uint8_t* data, std::size_t size);

// Reports a broken property and aborts, so that libFuzzer keeps the input
// and the replay test fails. The report names the input set last.
[[noreturn]] void Fail(const char* file, int line, const std::string& what);
void SetInputName(std::string name);

} // namespace tq80::fuzz

// The message is built only when the check fails.
#define FUZZ_CHECK(condition, message)                                                             \
    do {                                                                                           \
        if (!(condition)) {                                                                        \
            ::tq80::fuzz::Fail(__FILE__, __LINE__, (message));                                     \
        }                                                                                          \
    } while (false)
