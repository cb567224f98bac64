// The pieces of the export admission that need no files: ffmpeg's quoting,
// the graph's file references and filters, the small tests, the table.
#include <gtest/gtest.h>

#include "core/filter_graph.h"
#include "export/admission_table.h"
#include "export/vetting.h"
#include "tests/media_support.h"

#include <future>
#include <map>
#include <regex>
#include <sstream>

using namespace fennlow;

TEST(ExportVetting, TokensReadAsFfmpegReadsThem) {
  struct Case {
    std::string in, terms, token, rest;
  } cases[] = {
      {"  a b  :c", ":", "a b", ":c"},   {"'a:b':c", ":", "a:b", ":c"}, {"a\\:b:c", ":", "a:b", ":c"},
      {"'it''s'", ":", "its", ""},       {"'a\\b'", ":", "a\\b", ""},  // no escapes inside quotes
      {"x\\ ", ":", "x ", ""},                                         // an escaped blank stays
      {"' x '  ", ":", " x ", ""},                                     // so does a quoted one
      {"'open", ":", "open", ""},                                      // an unclosed quote runs to the end
      {"/t/.\\./x", ":", "/t/../x", ""}, {"end\\", ":", "end\\", ""},
  };
  for (const auto& c : cases) {
    std::string_view text = c.in;
    EXPECT_EQ(ffmpeg_token(text, c.terms), c.token) << c.in;
    EXPECT_EQ(text, c.rest) << c.in;
  }
}

TEST(ExportVetting, GraphsAreCutIntoFilters) {
  const auto graph = parse_filter_graph(
      "[0:v]scale=w=640:h=360,format=yuv420p[v0];\n[1:a] volume='0.5' [a0] ; anullsrc=r=48000:cl=stereo[s]");
  ASSERT_TRUE(graph);
  ASSERT_EQ(graph->size(), 4u);
  EXPECT_EQ((*graph)[0].name, "scale");
  EXPECT_EQ((*graph)[0].options.size(), 2u);
  EXPECT_EQ((*graph)[0].options[1].key, "h");
  EXPECT_EQ((*graph)[2].name, "volume");
  EXPECT_EQ((*graph)[2].options[0].key, "");
  EXPECT_EQ((*graph)[2].options[0].value, "0.5");
  EXPECT_EQ((*graph)[3].name, "anullsrc");
  // A quoted or escaped name is the name ffmpeg looks up.
  EXPECT_EQ((*parse_filter_graph("mo\\vie=x"))[0].name, "movie");
  EXPECT_EQ((*parse_filter_graph("'amovie'=x"))[0].name, "amovie");
  for (const char* bad : {"[]null", "[a null", "null;", "null [a] x", ""}) {
    EXPECT_FALSE(parse_filter_graph(bad)) << bad;
  }
  EXPECT_FALSE(parse_filter_graph(std::string("null;\0movie", 11)));
}

TEST(ExportVetting, FileReferencesStayInTheScratchFolder) {
  const std::vector<std::string> roots{"/c/export-tmp/j1/", "/real/export-tmp/j1"};
  struct Case {
    const char* graph;
    bool ok;
  } cases[] = {
      {"[0:v]lut3d=file='/c/export-tmp/j1/grade.cube'[v]", true},
      {"lut3d=file=/real/export-tmp/j1/a.cube:interp=tetrahedral", true},
      {"lut1d=file=/c/export-tmp/j1/a.cube,lut3d=/c/export-tmp/j1/b.cube", true},  // by position too
      {"scale=640:360,volume=2", true},
      {"lut3d=file=/c/export-tmp/j1/../j2/a.cube", false},
      // Quoted for the graph, "\" still escapes for the option reader: "../j2".
      {"lut3d=file='/c/export-tmp/j1/.\\./j2/a.cube'", false},
      {"lut3d=file=/c/export-tmp/j1/.\\./.\\./x.cube", false},  // unquoted, ".\." is ".." to ffmpeg
      {"lut3d=file=/C/EXPORT-TMP/J1/a.cube", false},            // another folder on this system
      {"lut3d=file=/c/export-tmp/j1\\/../x.cube", false},
      {"lut3d=file=/c/export-tmp/j10/a.cube", false},  // a sibling sharing the prefix
      {"lut3d='/etc/passwd'", false},                  // the file given by position
      {"lut3d=f\\ile=/etc/passwd", false},
      {"curves=psfile=/etc/x.acv", false},
      {"curves=master='0/0 1/1':plot=/c/export-tmp/j1/p.plt", false},  // writes a file
      {"curves=none:'0/0 1/1':0/0:0/0:0/0:0/0:/etc/x.acv", false},     // psfile by position
      {"paletteuse=debug_kdtree=/c/export-tmp/j1/k.dot", false},
      // Values by position go on after a named option, as ffmpeg hands them out.
      {"paletteuse=use_alpha=0:/c/export-tmp/j1/settings.json", false},    // debug_kdtree
      {"paletteuse=dither=bayer:5", true},                                 // bayer_scale
      {"paletteuse=alpha_threshold=1:0:/x/k.dot", false},                  // use_alpha, then debug_kdtree
      {"curves=all=0/0 1/1:/outside/a.acv:/outside/plot.gp", false},       // psfile, then plot
      {"curves=all=0/0 1/1:/c/export-tmp/j1/a.acv", true},                 // psfile inside
      {"curves=green=0/0 1/1:0/0 1/1:0/0 1/1:0/0 1/1:/etc/x.acv", false},  // g, blue, all, psfile
      {"curves=master=0/0 1/1:a:b:c:d:e:/etc/x.acv", false},               // m, red ... all, psfile
      {"curves=red=0/0 1/1:a:b:c:d:/etc/x.acv", false},                    // r, green, blue, all, psfile
      {"curves=red=0/0 1/1:a:b:c:/etc/x.acv", true},                       // ... all
      {"curves=preset=none:a:b:c:d:e:/etc/x.acv", false},
      {"curves=enable=1:/etc/x.acv", false},  // after a name not its own
      {"curves=enable=1", true},
      {"lut3d=interp=trilinear:/etc/passwd", false},  // past the last option
      {"lut3d=clut=all:trilinear", true},             // interp
      {"lut1d=interp=linear:/etc/passwd", false},
      {"drawtext=fontfile=/usr/share/fonts/x.ttf:text=a", false},
      {"drawtext=textfile=/c/export-tmp/j1/t.txt", true},  // inside; the filter check refuses drawtext
  };
  for (const auto& c : cases) EXPECT_EQ(check_filter_file_refs(c.graph, roots), c.ok) << c.graph;
  EXPECT_FALSE(check_filter_file_refs("lut3d=file=/c/export-tmp/j1/a.cube", {}));
  EXPECT_TRUE(check_filter_file_refs("scale=2:2", {}));
}

// The option orders the check follows are this ffmpeg's: every listed filter
// with an option that opens a file is known, with its options in ffmpeg's
// order, and no other listed filter has such an option.
TEST(ExportVetting, FileOptionOrdersAreFfmpegsOwn) {
  fennlow::test::UseSidecars use(fennlow::test::real_sidecars());
  const AdmissionTable& table = admission_table();
  ASSERT_TRUE(table.loaded);
  struct Option {
    std::string name, type, about;
  };
  // Every option list in ffmpeg's help, by the name that heads it ("curves AVOptions:").
  const auto read_sections = [](const std::string& help) {
    static const std::regex heading("^(.+) AVOptions:$");
    static const std::regex option_line("^   ([A-Za-z0-9_]+) +<([a-z_]+)> +[.A-Z]{11} ?(.*)$");
    std::multimap<std::string, std::vector<Option>> sections;
    std::vector<Option>* current = nullptr;
    std::istringstream lines(help);
    for (std::string line; std::getline(lines, line);) {
      std::smatch m;
      if (std::regex_match(line, m, heading)) {
        current = &sections.emplace(m[1], std::vector<Option>{})->second;
      } else if (current != nullptr && std::regex_match(line, m, option_line)) {
        current->push_back(Option{m[1], m[2], m[3]});
      }
    }
    return sections;
  };
  // One run for the whole help; a filter whose options are not headed by its
  // own name alone is asked for by itself.
  auto full = run_sidecar("ffmpeg", {"-hide_banner", "-h", "full"});
  ASSERT_TRUE(full.ok());
  const auto all = read_sections(full.value());
  // The others at once, each in a run of its own.
  std::map<std::string, std::future<Result<std::string>>> asked;
  for (const auto& filter : table.filters) {
    if (all.count(filter) != 1) {
      asked[filter] = std::async(std::launch::async, [filter] {
        return run_sidecar("ffmpeg", {"-hide_banner", "-h", "filter=" + filter});
      });
    }
  }
  for (const auto& filter : table.filters) {
    std::vector<Option> options;
    if (all.count(filter) == 1) {
      options = all.find(filter)->second;
    } else {
      auto help = asked[filter].get();
      ASSERT_TRUE(help.ok()) << filter;
      for (const auto& [name, list] : read_sections(help.value()))
        options.insert(options.end(), list.begin(), list.end());
    }
    std::vector<std::string> names;
    bool opens_file = false;
    for (const auto& o : options) {
      names.push_back(o.name);
      if (o.type == "string" && (o.about.find(" file") != std::string::npos || o.name.ends_with("file")))
        opens_file = true;
    }
    const auto known = file_filter_options(filter);
    EXPECT_EQ(known.has_value(), opens_file) << filter;
    if (known) {
      EXPECT_EQ(*known, names) << filter;
    }
  }
}

TEST(ExportVetting, OnlyListedFiltersPass) {
  const AdmissionTable& table = admission_table();
  ASSERT_TRUE(table.loaded);
  EXPECT_TRUE(graph_filters_listed("[0:a]apad=whole_len=48000,atrim=end_sample=48000[a]", table));
  EXPECT_TRUE(graph_filters_listed("color=c=black:s=64x64:d=1,format=yuv420p[v]", table));
  for (const char* bad : {"movie=/etc/x[v]", "mo\\vie=x", "[0:v]drawtext=text=a[v]", "[0:v]zmq[v]", "[0:v]hqdn3d[v]",
                          "sws_flags=bicubic;[0:v]null[v]", "null@x", "[0:v]null["}) {
    EXPECT_FALSE(graph_filters_listed(bad, table)) << bad;
  }
}

TEST(ExportVetting, SmallTests) {
  for (const char* url :
       {"https://x.test/a.mp4", "rtmp://h/x", "pipe:0", "concat:/a|/b", "file:/etc/passwd", "srt+udp:x", "data:x"}) {
    EXPECT_TRUE(looks_like_url(url)) << url;
  }
  for (const char* not_url :
       {"/home/u/a:b.mp4", "C:/video.mp4", "c:x", "color=c=red:s=2x2", "anullsrc=r=48000:cl=mono", "no colon"}) {
    EXPECT_FALSE(looks_like_url(not_url)) << not_url;
  }
  for (const char* text : {"movie=x", "[in]drawtext=t", "a;subtitles=f", "x,amovie"}) {
    EXPECT_TRUE(mentions_blocked_filter(text)) << text;
  }
  for (const char* text : {"drawtext2", "Movie=x", "moviez", "scale=2:2"}) {
    EXPECT_FALSE(mentions_blocked_filter(text)) << text;
  }
  EXPECT_TRUE(is_cube_path("/a/Grade.CUBE"));
  EXPECT_TRUE(is_cube_path("/a/g.cube"));
  EXPECT_FALSE(is_cube_path("/a/cube"));
  EXPECT_FALSE(is_cube_path("/a/.cube"));
  EXPECT_FALSE(is_cube_path("/a/g.cubes"));
  EXPECT_EQ(refused(Refusal::File).text, "Fennlow refused this export (file).");
  EXPECT_TRUE(args_have_progress({"-y", "-progress", "pipe:1", "/o.mp4"}));
  EXPECT_FALSE(args_have_progress({"-progress_x", "/o.mp4"}));
}

TEST(ExportVetting, TheEmbeddedTableIsThePagesOwn) {
  const AdmissionTable& table = admission_table();
  ASSERT_TRUE(table.loaded);
  EXPECT_EQ(table.script_option, "-filter_complex_script");
  // Shapes that only the compiler's newer jobs hold.
  EXPECT_FALSE(table.find("-vn", ArgPlace::Input).empty());
  EXPECT_FALSE(table.find("-vn", ArgPlace::Output).empty());
  EXPECT_TRUE(table.allows_filter("apad"));
  EXPECT_FALSE(table.allows_filter("movie"));
  EXPECT_FALSE(read_admission_table("{\"options\": 3}").loaded);
  EXPECT_FALSE(read_admission_table("not json").loaded);
}

// A ".cube" side file must read as a LUT, whatever else its text could be.
TEST(ExportVetting, SideFilesMustReadAsLuts) {
  const std::string rows8 = "0 0 0\n1 0 0\n0 1 0\n1 1 0\n0 0 1\n1 0 1\n0 1 1\n1 1 1\n";
  const struct {
    std::string text;
    bool lut;
  } cases[] = {
      {"LUT_3D_SIZE 2\n" + rows8, true},
      {"# made here\r\nTITLE \"Warm look\"\r\nLUT_3D_SIZE 2\r\nDOMAIN_MIN 0 0 0\r\nDOMAIN_MAX 1 1 1\r\n\r\n" + rows8,
       true},
      {"LUT_1D_SIZE 2\nLUT_1D_INPUT_RANGE 0 1\n0.0 0.0 0.0\n1.0 1.0 1.0\n", true},
      {"LUT_3D_SIZE 2\n" + rows8.substr(6), false},       // too few entries
      {"LUT_3D_SIZE 2\n" + rows8 + "1 1 1\n", false},     // too many
      {"LUT_3D_SIZE 2\nLUT_3D_SIZE 2\n" + rows8, false},  // two sizes
      {"LUT_3D_SIZE 1\n0 0 0\n", false},
      {"LUT_3D_SIZE 2\n" + rows8.substr(0, 42) + "1 1 x\n", false},
      {"LUT_3D_SIZE 2\n" + rows8.substr(0, 42) + "1 1\n", false},
      {rows8, false},
      {"", false},
      {"#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1,\nsecret.ts\n#EXT-X-ENDLIST\n", false},
      {"ffconcat version 1.0\nfile secret.mp4\n", false},
      {"<?xml version=\"1.0\"?>\n<MPD type=\"static\"><Period/></MPD>\n", false},
      {"LUT_3D_SIZE 2\n<BaseURL>secret.mp4</BaseURL>\n" + rows8, false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_cube_lut_text(c.text), c.lut) << c.text;
}
