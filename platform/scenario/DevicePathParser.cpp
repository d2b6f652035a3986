// Device-path text to binary: one row in kNodes per node kind (its text
// name, binary type and subtype, and a parser of the arguments). Printing
// goes the other way, through the kit's formatter (platform/dxe/DevicePathFormat).
#include "platform/scenario/DevicePathParser.h"

#include "platform/core/DevicePathBytes.h"
#include "platform/core/GuidText.h"
#include "platform/core/Text.h"
#include "platform/core/Utf8.h"

#include <arpa/inet.h>
#include <strings.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <cstring>

namespace platform::dxe {
namespace {

constexpr uint8_t kHw = 0x01, kAcpi = 0x02, kMsg = 0x03, kMedia = 0x04, kEnd = 0x7F;
constexpr uint32_t kPciRootHid = 0x0A0341D0;   // PNP0A03
constexpr uint32_t kPcieRootHid = 0x0A0841D0;  // PNP0A08

std::string Trim(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) --e;
  return std::string(s.substr(b, e - b));
}

// ---- little-endian body builder and reader ----

struct Body {
  std::vector<uint8_t> bytes;
  void U8(uint64_t v) { bytes.push_back(static_cast<uint8_t>(v)); }
  void U16(uint64_t v) {
    for (int i = 0; i < 2; ++i) U8(v >> (8 * i));
  }
  void U32(uint64_t v) {
    for (int i = 0; i < 4; ++i) U8(v >> (8 * i));
  }
  void U64(uint64_t v) {
    for (int i = 0; i < 8; ++i) U8(v >> (8 * i));
  }
  void Raw(const void *p, size_t n) {
    const auto *b = static_cast<const uint8_t *>(p);
    bytes.insert(bytes.end(), b, b + n);
  }
};

// ---- argument parsing ----

// Digits only (after 0x for hex): a number, perhaps too large for 64 bits.
bool AllDigits(std::string_view s) {
  bool hex = s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X');
  if (hex) s.remove_prefix(2);
  return !s.empty() && s.find_first_not_of(hex ? "0123456789abcdefABCDEF" : "0123456789") == std::string_view::npos;
}

struct Args {
  std::string name;
  std::vector<std::string> list;
  std::string inner;  // the whole text between the parentheses
  std::string error;

  bool Count(size_t min, size_t max) {
    if (list.size() >= min && list.size() <= max) return true;
    if (min == max)
      error = name + " takes " + std::to_string(min) + " argument" + (min == 1 ? "" : "s");
    else
      error = name + " takes " + std::to_string(min) + " to " + std::to_string(max) + " arguments";
    error += ", got " + std::to_string(list.size());
    return false;
  }
  bool Present(size_t i) const { return i < list.size() && !list[i].empty(); }

  bool Number(size_t i, unsigned bits, uint64_t &out) {
    const std::string &s = list[i];
    if (s.empty()) {
      error = name + " argument " + std::to_string(i + 1) + " is empty";
      return false;
    }
    const uint64_t limit = bits >= 64 ? UINT64_MAX : (uint64_t{1} << bits) - 1;
    if (auto v = ParseNumber(s, limit)) {
      out = *v;
      return true;
    }
    if (!AllDigits(s)) {
      error = name + " argument " + std::to_string(i + 1) + " '" + s + "' is not a number";
      return false;
    }
    error =
        name + " argument " + std::to_string(i + 1) + " '" + s + "' does not fit in " + std::to_string(bits) + " bits";
    return false;
  }
  bool NumberOr(size_t i, unsigned bits, uint64_t fallback, uint64_t &out) {
    if (!Present(i)) {
      out = fallback;
      return true;
    }
    return Number(i, bits, out);
  }
  bool Guid(size_t i, EFI_GUID &out) {
    auto g = GuidFromText(list[i]);
    if (!g) {
      error = name + " argument " + std::to_string(i + 1) + " '" + list[i] + "' is not a GUID";
      return false;
    }
    out = *g;
    return true;
  }
  bool HexData(size_t i, std::vector<uint8_t> &out) {
    out.clear();
    if (!Present(i)) return true;
    const std::string &s = list[i];
    auto digit = [](char c) -> int {
      if (c >= '0' && c <= '9') return c - '0';
      if (c >= 'a' && c <= 'f') return c - 'a' + 10;
      if (c >= 'A' && c <= 'F') return c - 'A' + 10;
      return -1;
    };
    if (s.size() % 2 != 0) {
      error = name + " argument " + std::to_string(i + 1) + " needs an even number of hex digits";
      return false;
    }
    for (size_t k = 0; k < s.size(); k += 2) {
      int hi = digit(s[k]), lo = digit(s[k + 1]);
      if (hi < 0 || lo < 0) {
        error = name + " argument " + std::to_string(i + 1) + " '" + s + "' is not hex data";
        return false;
      }
      out.push_back(static_cast<uint8_t>(hi * 16 + lo));
    }
    return true;
  }
  // One of the keywords (case-insensitive), or a number.
  bool Keyword(size_t i, std::initializer_list<std::pair<const char *, uint64_t>> words, unsigned bits, uint64_t &out) {
    for (const auto &[word, value] : words) {
      if (strcasecmp(list[i].c_str(), word) == 0) {
        out = value;
        return true;
      }
    }
    return Number(i, bits, out);
  }
  // An EISA PNP identifier (PNP0A03) or a number.
  bool AcpiId(size_t i, uint64_t &out) {
    const std::string &h = list[i];
    bool eisa = h.size() == 7 && std::isupper(static_cast<unsigned char>(h[0])) &&
                std::isupper(static_cast<unsigned char>(h[1])) && std::isupper(static_cast<unsigned char>(h[2])) &&
                h.find_first_not_of("0123456789ABCDEFabcdef", 3) == std::string::npos;
    if (!eisa) return Number(i, 32, out);
    uint32_t vendor = ((h[0] - 0x40) & 0x1F) << 10 | ((h[1] - 0x40) & 0x1F) << 5 | ((h[2] - 0x40) & 0x1F);
    out = (std::stoul(h.substr(3), nullptr, 16) << 16) | vendor;
    return true;
  }
  bool Ipv6(size_t i, uint8_t ip[16]) {
    if (inet_pton(AF_INET6, list[i].c_str(), ip) == 1) return true;
    error = name + " argument " + std::to_string(i + 1) + " '" + list[i] + "' is not an IPv6 address";
    return false;
  }
  bool Ipv4(size_t i, uint8_t ip[4], uint64_t *port) {
    std::string s = list[i];
    if (port != nullptr) *port = 0;
    size_t colon = s.find(':');
    if (colon != std::string::npos) {
      if (port == nullptr) {
        error = name + " argument " + std::to_string(i + 1) + " takes no port";
        return false;
      }
      Args p{name, {s.substr(colon + 1)}, "", ""};
      if (!p.Number(0, 16, *port)) {
        error = p.error;
        return false;
      }
      s = s.substr(0, colon);
    }
    unsigned a[4];
    char tail;
    if (std::sscanf(s.c_str(), "%u.%u.%u.%u%c", &a[0], &a[1], &a[2], &a[3], &tail) != 4 || a[0] > 255 || a[1] > 255 ||
        a[2] > 255 || a[3] > 255 || s.find_first_not_of("0123456789.") != std::string::npos) {
      error = name + " argument " + std::to_string(i + 1) + " '" + list[i] + "' is not an IPv4 address";
      return false;
    }
    for (int k = 0; k < 4; ++k) ip[k] = static_cast<uint8_t>(a[k]);
    return true;
  }
};

// ---- UTF-8 <-> UTF-16 for file path nodes ----

bool Utf8ToUtf16(const std::string &s, std::vector<uint16_t> &out) {
  for (size_t i = 0; i < s.size();) {
    uint8_t c = static_cast<uint8_t>(s[i]);
    uint32_t cp;
    size_t extra;
    if (c < 0x80) {
      cp = c;
      extra = 0;
    } else if ((c & 0xE0) == 0xC0) {
      cp = c & 0x1F;
      extra = 1;
    } else if ((c & 0xF0) == 0xE0) {
      cp = c & 0x0F;
      extra = 2;
    } else if ((c & 0xF8) == 0xF0) {
      cp = c & 0x07;
      extra = 3;
    } else
      return false;
    if (i + extra >= s.size()) return false;
    for (size_t k = 1; k <= extra; ++k) {
      uint8_t cc = static_cast<uint8_t>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    static const uint32_t minimum[] = {0, 0x80, 0x800, 0x10000};
    if (cp < minimum[extra] || cp > 0x10FFFF || IsHighSurrogate(cp) || IsLowSurrogate(cp) || cp == 0) return false;
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<uint16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<uint16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<uint16_t>(cp));
    }
    i += extra + 1;
  }
  return true;
}

// ---- node table ----

using ParseFn = bool (*)(Args &, Body &);

struct NodeKind {
  const char *name;
  uint8_t type;
  uint8_t subType;
  ParseFn parse;
};

bool ParseVendor(Args &a, Body &b) {
  EFI_GUID g;
  std::vector<uint8_t> data;
  if (!a.Count(1, 2) || !a.Guid(0, g) || !a.HexData(1, data)) return false;
  b.Raw(&g, sizeof g);
  b.Raw(data.data(), data.size());
  return true;
}
bool ParseGuidOnly(Args &a, Body &b) {
  EFI_GUID g;
  if (!a.Count(1, 1) || !a.Guid(0, g)) return false;
  b.Raw(&g, sizeof g);
  return true;
}
const NodeKind kNodes[] = {
    {"Pci", kHw, 0x01,
     [](Args &a, Body &b) {
       uint64_t dev, fn;
       if (!a.Count(2, 2) || !a.Number(0, 8, dev) || !a.Number(1, 8, fn)) return false;
       b.U8(fn);
       b.U8(dev);
       return true;
     }},
    {"PcCard", kHw, 0x02,
     [](Args &a, Body &b) {
       uint64_t fn;
       if (!a.Count(1, 1) || !a.Number(0, 8, fn)) return false;
       b.U8(fn);
       return true;
     }},
    {"MemoryMapped", kHw, 0x03,
     [](Args &a, Body &b) {
       uint64_t type, start, end;
       if (!a.Count(3, 3) || !a.Number(0, 32, type) || !a.Number(1, 64, start) || !a.Number(2, 64, end)) return false;
       if (end < start) {
         a.error = "MemoryMapped ends below its start";
         return false;
       }
       b.U32(type);
       b.U64(start);
       b.U64(end);
       return true;
     }},
    {"VenHw", kHw, 0x04, ParseVendor},
    {"Ctrl", kHw, 0x05,
     [](Args &a, Body &b) {
       uint64_t c;
       if (!a.Count(1, 1) || !a.Number(0, 32, c)) return false;
       b.U32(c);
       return true;
     }},
    {"BMC", kHw, 0x06,
     [](Args &a, Body &b) {
       uint64_t type, base;
       if (!a.Count(2, 2) || !a.Number(0, 8, type) || !a.Number(1, 64, base)) return false;
       b.U8(type);
       b.U64(base);
       return true;
     }},
    {"PciRoot", kAcpi, 0x01,
     [](Args &a, Body &b) {
       uint64_t uid;
       if (!a.Count(1, 1) || !a.Number(0, 32, uid)) return false;
       b.U32(kPciRootHid);
       b.U32(uid);
       return true;
     }},
    {"PcieRoot", kAcpi, 0x01,
     [](Args &a, Body &b) {
       uint64_t uid;
       if (!a.Count(1, 1) || !a.Number(0, 32, uid)) return false;
       b.U32(kPcieRootHid);
       b.U32(uid);
       return true;
     }},
    {"Acpi", kAcpi, 0x01,
     [](Args &a, Body &b) {
       uint64_t hid, uid;
       if (!a.Count(2, 2) || !a.AcpiId(0, hid) || !a.Number(1, 32, uid)) return false;
       b.U32(hid);
       b.U32(uid);
       return true;
     }},
    {"AcpiEx", kAcpi, 0x02,
     [](Args &a, Body &b) {
       // AcpiEx(HID,CID,UID,HIDSTR,CIDSTR,UIDSTR); the strings follow the
       // numbers in the order HID, UID, CID.
       uint64_t hid, cid, uid;
       if (!a.Count(6, 6) || !a.AcpiId(0, hid) || !a.AcpiId(1, cid) || !a.Number(2, 32, uid)) return false;
       b.U32(hid);
       b.U32(uid);
       b.U32(cid);
       for (size_t i : {3, 5, 4}) {
         b.Raw(a.list[i].data(), a.list[i].size());
         b.U8(0);
       }
       return true;
     }},
    {"AcpiExp", kAcpi, 0x02,
     [](Args &a, Body &b) {
       // AcpiExp(HID,CID,UIDSTR): no UID number, no HID or CID string.
       uint64_t hid, cid;
       if (!a.Count(3, 3) || !a.AcpiId(0, hid) || !a.AcpiId(1, cid)) return false;
       b.U32(hid);
       b.U32(0);
       b.U32(cid);
       b.U8(0);
       b.Raw(a.list[2].data(), a.list[2].size());
       b.U8(0);
       b.U8(0);
       return true;
     }},
    {"AcpiAdr", kAcpi, 0x03,
     [](Args &a, Body &b) {
       if (!a.Count(1, 0xFFFF / 4 - 1)) return false;
       for (size_t i = 0; i < a.list.size(); ++i) {
         uint64_t adr;
         if (!a.Number(i, 32, adr)) return false;
         b.U32(adr);
       }
       return true;
     }},
    {"Ata", kMsg, 0x01,
     [](Args &a, Body &b) {
       uint64_t controller, drive, lun;
       if (!a.Count(3, 3) || !a.Keyword(0, {{"Primary", 0}, {"Secondary", 1}}, 8, controller) ||
           !a.Keyword(1, {{"Master", 0}, {"Slave", 1}}, 8, drive) || !a.Number(2, 16, lun))
         return false;
       b.U8(controller);
       b.U8(drive);
       b.U16(lun);
       return true;
     }},
    {"Scsi", kMsg, 0x02,
     [](Args &a, Body &b) {
       uint64_t pun, lun;
       if (!a.Count(2, 2) || !a.Number(0, 16, pun) || !a.Number(1, 16, lun)) return false;
       b.U16(pun);
       b.U16(lun);
       return true;
     }},
    {"USB", kMsg, 0x05,
     [](Args &a, Body &b) {
       uint64_t port, iface;
       if (!a.Count(2, 2) || !a.Number(0, 8, port) || !a.Number(1, 8, iface)) return false;
       b.U8(port);
       b.U8(iface);
       return true;
     }},
    {"VenMsg", kMsg, 0x0A, ParseVendor},
    {"MAC", kMsg, 0x0B,
     [](Args &a, Body &b) {
       std::vector<uint8_t> mac;
       uint64_t ifType;
       if (!a.Count(1, 2) || !a.HexData(0, mac) || !a.NumberOr(1, 8, 0, ifType)) return false;
       if (mac.empty() || mac.size() > 32) {
         a.error = "MAC address must have 1 to 32 bytes";
         return false;
       }
       mac.resize(32, 0);
       b.Raw(mac.data(), mac.size());
       b.U8(ifType);
       return true;
     }},
    {"IPv4", kMsg, 0x0C,
     [](Args &a, Body &b) {
       // IPv4(RemoteIp[:port][,Protocol[,Static|DHCP[,LocalIp[:port][,GatewayIp,SubnetMask]]]])
       uint8_t remote[4], local[4] = {}, gateway[4] = {}, mask[4] = {};
       uint64_t remotePort = 0, localPort = 0, protocol = 0, isStatic = 0;
       if (!a.Count(1, 6) || !a.Ipv4(0, remote, &remotePort)) return false;
       if (a.Present(1) && !a.Keyword(1, {{"UDP", 17}, {"TCP", 6}}, 16, protocol)) return false;
       if (a.Present(2) && !a.Keyword(2, {{"DHCP", 0}, {"Static", 1}}, 8, isStatic)) return false;
       if (a.Present(3) && !a.Ipv4(3, local, &localPort)) return false;
       if (a.list.size() == 5) {
         a.error = "IPv4 takes the gateway and the subnet mask together";
         return false;
       }
       if (a.Present(4) && !a.Ipv4(4, gateway, nullptr)) return false;
       if (a.Present(5) && !a.Ipv4(5, mask, nullptr)) return false;
       b.Raw(local, 4);
       b.Raw(remote, 4);
       b.U16(localPort);
       b.U16(remotePort);
       b.U16(protocol);
       b.U8(isStatic);
       b.Raw(gateway, 4);
       b.Raw(mask, 4);
       return true;
     }},
    {"Sata", kMsg, 0x12,
     [](Args &a, Body &b) {
       uint64_t hba, pm, lun;
       if (!a.Count(3, 3) || !a.Number(0, 16, hba) || !a.Number(1, 16, pm) || !a.Number(2, 16, lun)) return false;
       b.U16(hba);
       b.U16(pm);
       b.U16(lun);
       return true;
     }},
    {"IPv6", kMsg, 0x0D,
     [](Args &a, Body &b) {
       // IPv6(RemoteIp[,Protocol[,Origin[,LocalIp[,GatewayIp[,PrefixLength]]]]])
       uint8_t remote[16], local[16] = {}, gateway[16] = {};
       uint64_t protocol = 0, origin = 0, prefix = 0;
       if (!a.Count(1, 6) || !a.Ipv6(0, remote)) return false;
       if (a.Present(1) && !a.Keyword(1, {{"UDP", 17}, {"TCP", 6}}, 16, protocol)) return false;
       if (a.Present(2) &&
           !a.Keyword(2, {{"Static", 0}, {"StatelessAutoConfigure", 1}, {"StatefulAutoConfigure", 2}}, 8, origin))
         return false;
       if (a.Present(3) && !a.Ipv6(3, local)) return false;
       if (a.Present(4) && !a.Ipv6(4, gateway)) return false;
       if (a.Present(5) && !a.Number(5, 8, prefix)) return false;
       b.Raw(local, 16);
       b.Raw(remote, 16);
       b.U16(0);  // the text form carries no ports
       b.U16(0);
       b.U16(protocol);
       b.U8(origin);
       b.U8(prefix);
       b.Raw(gateway, 16);
       return true;
     }},
    {"NVMe", kMsg, 0x17,
     [](Args &a, Body &b) {
       // NVMe(NamespaceId,EUI-64 as eight hyphen-separated hex bytes)
       uint64_t nsid;
       if (!a.Count(2, 2) || !a.Number(0, 32, nsid)) return false;
       const std::string &eui = a.list[1];
       uint8_t bytes[8];
       bool ok = eui.size() == 23;
       for (size_t i = 0; ok && i < 8; ++i) {
         std::vector<uint8_t> pair;
         Args one{a.name, {eui.substr(3 * i, 2)}, "", ""};
         ok = (i == 0 || eui[3 * i - 1] == '-') && one.HexData(0, pair) && pair.size() == 1;
         if (ok) bytes[i] = pair[0];
       }
       if (!ok) {
         a.error = "NVMe argument 2 '" + eui + "' is not an EUI-64 (eight hex bytes joined by '-')";
         return false;
       }
       b.U32(nsid);
       b.Raw(bytes, sizeof bytes);
       return true;
     }},
    {"Uri", kMsg, 0x18,
     [](Args &a, Body &b) {
       b.Raw(a.inner.data(), a.inner.size());
       return true;
     }},
    {"HD", kMedia, 0x01,
     [](Args &a, Body &b) {
       // HD(Partition,MBR|GPT|type,Signature[,Start,Size])
       uint64_t part, type, start = 0, size = 0;
       if (!a.Count(3, 5) || !a.Number(0, 32, part) || !a.Keyword(1, {{"MBR", 1}, {"GPT", 2}}, 8, type)) return false;
       if (a.list.size() == 4) {
         a.error = "HD takes the partition start and size together";
         return false;
       }
       if (a.list.size() == 5 && (!a.Number(3, 64, start) || !a.Number(4, 64, size))) return false;
       uint8_t sig[16] = {};
       uint8_t sigType;
       if (type == 2) {
         EFI_GUID g;
         if (!a.Guid(2, g)) return false;
         std::memcpy(sig, &g, 16);
         sigType = 2;
       } else if (type == 1) {
         uint64_t s;
         if (!a.Number(2, 32, s)) return false;
         for (int i = 0; i < 4; ++i) sig[i] = static_cast<uint8_t>(s >> (8 * i));
         sigType = 1;
       } else {
         uint64_t s;
         if (!a.Number(2, 64, s)) return false;
         for (int i = 0; i < 8; ++i) sig[i] = static_cast<uint8_t>(s >> (8 * i));
         sigType = s == 0 ? 0 : 1;
       }
       b.U32(part);
       b.U64(start);
       b.U64(size);
       b.Raw(sig, 16);
       b.U8(type);
       b.U8(sigType);
       return true;
     }},
    {"CDROM", kMedia, 0x02,
     [](Args &a, Body &b) {
       uint64_t entry, start, size;
       if (!a.Count(3, 3) || !a.Number(0, 32, entry) || !a.Number(1, 64, start) || !a.Number(2, 64, size)) return false;
       b.U32(entry);
       b.U64(start);
       b.U64(size);
       return true;
     }},
    {"VenMedia", kMedia, 0x03, ParseVendor},
    {"File", kMedia, 0x04,
     [](Args &a, Body &b) {
       std::vector<uint16_t> units;
       if (a.inner.empty()) {
         a.error = "File needs a path name";
         return false;
       }
       if (!Utf8ToUtf16(a.inner, units)) {
         a.error = "file path '" + a.inner + "' is not valid UTF-8 (or holds a NUL)";
         return false;
       }
       units.push_back(0);
       for (uint16_t u : units) b.U16(u);
       return true;
     }},
    {"Media", kMedia, 0x05, ParseGuidOnly},
    {"FvFile", kMedia, 0x06, ParseGuidOnly},
    {"Fv", kMedia, 0x07, ParseGuidOnly},
    {"Offset", kMedia, 0x08,
     [](Args &a, Body &b) {
       uint64_t start, end;
       if (!a.Count(2, 2) || !a.Number(0, 64, start) || !a.Number(1, 64, end)) return false;
       if (end < start) {
         a.error = "Offset ends below its start";
         return false;
       }
       b.U32(0);
       b.U64(start);
       b.U64(end);
       return true;
     }},
    {"BBS", 0x05, 0x01,
     [](Args &a, Body &b) {
       // BBS(Type,Description[,Flags])
       uint64_t type, flags;
       if (!a.Count(2, 3) ||
           !a.Keyword(0, {{"Floppy", 1}, {"HD", 2}, {"CDROM", 3}, {"PCMCIA", 4}, {"USB", 5}, {"Network", 6}}, 16,
                      type) ||
           !a.NumberOr(2, 16, 0, flags))
         return false;
       if (a.list[1].find('\0') != std::string::npos) {
         a.error = "BBS description holds a NUL";
         return false;
       }
       b.U16(type);
       b.U16(flags);
       b.Raw(a.list[1].data(), a.list[1].size());
       b.U8(0);
       return true;
     }},
};

// Node names are matched without regard to case (USB and Usb, Scsi and SCSI).
const NodeKind *KindByName(const std::string &name) {
  for (const auto &k : kNodes)
    if (strcasecmp(name.c_str(), k.name) == 0) return &k;
  return nullptr;
}

// The generic forms: Path(type,subtype[,data]) and, with the type implied,
// HardwarePath, AcpiPath, Msg, MediaPath and BbsPath(subtype[,data]).
struct GenericForm {
  const char *name;
  int type;  // -1: given as the first argument
};
constexpr GenericForm kGeneric[] = {{"Path", -1},  {"HardwarePath", kHw}, {"AcpiPath", kAcpi},
                                    {"Msg", kMsg}, {"MediaPath", kMedia}, {"BbsPath", 0x05}};

const GenericForm *GenericByName(const std::string &name) {
  for (const auto &g : kGeneric)
    if (strcasecmp(name.c_str(), g.name) == 0) return &g;
  return nullptr;
}

bool ParseGeneric(const GenericForm &form, Args &a, uint8_t &type, uint8_t &subType, Body &b) {
  uint64_t t = static_cast<uint64_t>(form.type), s;
  std::vector<uint8_t> data;
  size_t first = form.type < 0 ? 1 : 0;
  if (!a.Count(first + 1, first + 2)) return false;
  if (form.type < 0 && !a.Number(0, 8, t)) return false;
  if (!a.Number(first, 8, s) || !a.HexData(first + 1, data)) return false;
  if (t == kEnd) {
    a.error = "Path cannot spell an end node";
    return false;
  }
  type = static_cast<uint8_t>(t);
  subType = static_cast<uint8_t>(s);
  b.Raw(data.data(), data.size());
  return true;
}

// Splits the inner text of a node at top-level commas.
std::vector<std::string> SplitArgs(const std::string &inner) {
  std::vector<std::string> out;
  if (Trim(inner).empty()) return out;
  int depth = 0;
  std::string cur;
  for (char c : inner) {
    if (c == '(') ++depth;
    if (c == ')') --depth;
    if (c == ',' && depth == 0) {
      out.push_back(Trim(cur));
      cur.clear();
      continue;
    }
    cur += c;
  }
  out.push_back(Trim(cur));
  return out;
}

bool AppendNode(DevicePathBytes &out, uint8_t type, uint8_t subType, const Body &b, std::string &error) {
  size_t len = 4 + b.bytes.size();
  if (len > 0xFFFF) {
    error = "node is longer than 65535 bytes";
    return false;
  }
  out.push_back(type);
  out.push_back(subType);
  out.push_back(static_cast<uint8_t>(len));
  out.push_back(static_cast<uint8_t>(len >> 8));
  out.insert(out.end(), b.bytes.begin(), b.bytes.end());
  return true;
}

// Parses one node's text into out; error says why not.
bool ParseNode(const std::string &text, DevicePathBytes &out, std::string &error) {
  if (text.empty()) {
    error = "empty node";
    return false;
  }
  if (text[0] == '\\') {
    Args a{"File", {}, text, ""};
    Body b;
    const NodeKind *file = KindByName("File");
    if (!file->parse(a, b)) {
      error = a.error;
      return false;
    }
    return AppendNode(out, file->type, file->subType, b, error);
  }
  size_t open = text.find('(');
  if (open == std::string::npos || text.back() != ')') {
    error = "'" + text + "' is not a node (expected Name(...) or a file path starting with '\\')";
    return false;
  }
  std::string name = text.substr(0, open);
  Args a{name, {}, text.substr(open + 1, text.size() - open - 2), ""};
  a.list = SplitArgs(a.inner);
  Body b;
  if (const GenericForm *generic = GenericByName(name)) {
    uint8_t type, subType;
    if (!ParseGeneric(*generic, a, type, subType, b)) {
      error = a.error;
      return false;
    }
    return AppendNode(out, type, subType, b, error);
  }
  const NodeKind *kind = KindByName(name);
  if (kind == nullptr) {
    error = "unknown node '" + name + "'";
    return false;
  }
  if (!kind->parse(a, b)) {
    error = a.error;
    return false;
  }
  return AppendNode(out, kind->type, kind->subType, b, error);
}

// Splits a path into node texts at '/' outside parentheses. A file path
// node runs to the next '/', whatever characters it holds.
bool SplitNodes(std::string_view text, std::vector<std::string> &nodes, std::string &error) {
  size_t i = 0;
  while (i <= text.size()) {
    size_t start = i;
    if (i < text.size() && text[i] == '\\') {
      while (i < text.size() && text[i] != '/') ++i;
    } else {
      int depth = 0;
      while (i < text.size()) {
        char c = text[i];
        if (c == '(') ++depth;
        if (c == ')') {
          if (--depth < 0) {
            error = "unbalanced ')' at column " + std::to_string(i + 1);
            return false;
          }
        }
        if (depth == 0 && c == '/') break;
        if (depth == 0 && c == ',') {
          error = "',' outside a node at column " + std::to_string(i + 1) + " (only single-instance paths)";
          return false;
        }
        ++i;
      }
      if (depth != 0) {
        error = "unbalanced '(' in node starting at column " + std::to_string(start + 1);
        return false;
      }
    }
    nodes.emplace_back(text.substr(start, i - start));
    if (nodes.back().empty()) {
      error = "empty node at column " + std::to_string(start + 1);
      return false;
    }
    if (i == text.size()) break;
    ++i;  // past '/'
    if (i == text.size()) {
      error = "path ends with '/'";
      return false;
    }
  }
  return true;
}

}  // namespace

DevicePathParse ParseDevicePathText(std::string_view text) {
  DevicePathParse result;
  std::vector<std::string> nodes;
  std::string trimmed = Trim(text);
  if (trimmed.empty()) {
    result.error = "empty device path";
    return result;
  }
  if (!SplitNodes(trimmed, nodes, result.error)) return result;
  DevicePathBytes out;
  for (size_t i = 0; i < nodes.size(); ++i) {
    std::string error;
    if (!ParseNode(nodes[i], out, error)) {
      result.error = "node " + std::to_string(i + 1) + " '" + nodes[i] + "': " + error;
      return result;
    }
  }
  out.insert(out.end(), {kEnd, 0xFF, 0x04, 0x00});
  if (out.size() > dp::kMaxPathBytes) {
    result.error = "the path is " + std::to_string(out.size()) + " bytes, " + dp::WalkEndText(dp::WalkEnd::TooLong);
    return result;
  }
  result.bytes = std::move(out);
  return result;
}

}  // namespace platform::dxe
