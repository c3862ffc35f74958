/*
 * Turns the records of an input into VCF or BCF text through htslib, with an optional genetic map
 * beside it. writeVcf reads the first record, since the header takes its chromosome from it, opens
 * the output and hands both to writeRecords, which converts a record before it asks for the next.
 * One htslib record and one genotype array are refilled for each input record. Both outputs are
 * closed before either takes its final name, and an exception on the way discards what is still
 * uncommitted.
 */
#include "vcf_writer.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include <htslib/hts.h>
#include <htslib/vcf.h>

#include "errors.h"
#include "fixed_text.h"
#include "line_buffer.h"
#include "match.h"
#include "number_text.h"
#include "output_file.h"
#include "staged_file.h"
#include "thread_plan.h"

namespace corvan {

namespace {

// The allele lists "A", "A,C", "A,C,G", ...: allele i is i written in base
// 4 with the digits A, C, G, T, shortest words first, so all differ.
std::vector<std::string> alleleLists() {
    // Indexed by the number of alleles, not by the code: lists[2] is "A,C", and lists[0] stays
    // empty.
    std::vector<std::string> lists(kMaxAlleleCodes + 1);
    std::string list;
    for (int i = 0; i < kMaxAlleleCodes; ++i) {
        std::string word;
        int rest = i;
        int length = 1;
        // Takes off the count of all shorter words, so that rest becomes the rank among words of
        // this length. For i = 5, the 4 one-letter words leave rest 1 and length 2, whose digits 0
        // and 1 give "AC".
        for (int span = 4; rest >= span; span *= 4) {
            rest -= span;
            ++length;
        }
        for (int k = 0; k < length; ++k, rest /= 4) word.insert(word.begin(), "ACGT"[rest % 4]);
        list += (i > 0 ? "," : "") + word;
        lists[static_cast<std::size_t>(i + 1)] = list;
    }
    return lists;
}

struct HtsCloser {
    void operator()(htsFile* file) const { hts_close(file); }
};
struct HeaderFree {
    void operator()(bcf_hdr_t* header) const { bcf_hdr_destroy(header); }
};
struct RecordFree {
    void operator()(bcf1_t* record) const { bcf_destroy(record); }
};

// Takes the path the user gave, not the temporary one, whose added ending would hide the suffix.
// "-" has no suffix and so gives plain VCF.
const char* modeOf(const std::string& path) {
    if (endsWith(path, ".bcf")) return "wb";
    if (endsWith(path, ".gz")) return "wz";
    return "w";
}

bcf_hdr_t* makeHeader(const RecordInput& input) {
    bcf_hdr_t* header = bcf_hdr_init("w");
    if (!header) throw std::bad_alloc();
    const std::string contig = "##contig=<ID=" + input.chrom() + ">";
    bcf_hdr_append(header, contig.c_str());
    bcf_hdr_append(header, "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">");
    const SampleTable& samples = input.samples();
    for (int s = 0; s < samples.samples(); ++s) {
        bcf_hdr_add_sample(header, std::string(samples.name(s)).c_str());
    }
    // Samples added to a header count only after a sync, so this must come before the header is
    // written or a record is built on it.
    if (bcf_hdr_sync(header) < 0) throw std::bad_alloc();
    return header;
}

// The map's line for one record: chromosome, no id, cM, bp.
void writeMapLine(LineBuffer& map, const std::string& chrom, int position, double cMPerMb) {
    char* p = map.reserve(chrom.size() + 64);
    std::memcpy(p, chrom.data(), chrom.size());
    p += chrom.size();
    std::memcpy(p, "\t.\t", 3);
    // At 1 cM per Mb, position 2500000 gives 2.5. The product is taken in double, so a large
    // position cannot overflow an int.
    p = formatFixed(p + 3, position * cMPerMb / 1e6, kMaxFixedDecimals);
    *p++ = '\t';
    p = formatInt(p, position);
    *p++ = '\n';
    map.commit(p);
}

// Writes the header and every record of input, and the map beside them
// when one is asked for (opened into mapFile).
long long writeRecords(RecordInput& input, const ConversionSettings& settings, bcf_hdr_t& header,
                       htsFile& file, std::unique_ptr<OutputFile>& mapFile) {
    if (bcf_hdr_write(&file, &header) < 0) {
        failedWriting(outputName(settings.vcfPath));
    }
    std::unique_ptr<LineBuffer> map;
    if (!settings.mapPath.empty()) {
        // The caller owns the map file, so that it can still close, commit or discard it after
        // this function returns or throws.
        mapFile.reset(new OutputFile(settings.mapPath, settings.threads));
        map.reset(new LineBuffer(mapFile->buffer()));
    }
    std::unique_ptr<bcf1_t, RecordFree> record(bcf_init());
    if (!record) throw std::bad_alloc();
    const std::vector<std::string> alleles = alleleLists();
    const SampleTable& samples = input.samples();
    const int M = samples.haplotypes();
    std::vector<std::int32_t> genotypes(2 * static_cast<std::size_t>(samples.samples()));
    const std::string chrom = input.chrom();
    const int rid = bcf_hdr_name2id(&header, chrom.c_str());
    long long written = 0;
    // The caller has already read the first record, so the loop converts before it calls next().
    do {
        if (input.chrom() != chrom) throw InputError(input.name() + ": --to-vcf writes one chromosome");
        bcf_clear(record.get());
        record->rid = rid;
        // htslib counts positions from 0, the input from 1.
        record->pos = input.position() - 1;
        if (bcf_update_alleles_str(&header, record.get(),
                                   alleles[static_cast<std::size_t>(input.alleles())].c_str()) < 0) {
            throw std::bad_alloc();
        }
        const unsigned char* codes = input.codes();
        for (int h = 0, s = 0; s < samples.samples(); ++s) {
            // A sample is diploid when the next haplotype is also its own; the test against M
            // keeps the last haplotype from looking past the end. Samples of 2, 1 and 2 haplotypes
            // start at h = 0, 2 and 3.
            const bool diploid = h + 1 < M && samples.sampleOf(h + 1) == s;
            const std::size_t g = 2 * static_cast<std::size_t>(s);
            genotypes[g] = bcf_gt_unphased(codes[h]);
            // The phase mark sits on the second allele, so codes 0 and 1 print as 0|1. A haploid
            // sample fills its second place with the end marker and prints one allele.
            genotypes[g + 1] = diploid ? bcf_gt_phased(codes[h + 1]) : bcf_int32_vector_end;
            h += diploid ? 2 : 1;
        }
        if (bcf_update_genotypes(&header, record.get(), genotypes.data(),
                                 static_cast<int>(genotypes.size())) < 0) {
            throw std::bad_alloc();
        }
        if (bcf_write(&file, &header, record.get()) < 0) {
            failedWriting(outputName(settings.vcfPath));
        }
        if (map) writeMapLine(*map, input.chrom(), input.position(), settings.cMPerMb);
        ++written;
    } while (input.next());
    if (map) map->flush();
    return written;
}

}  // namespace

long long writeVcf(RecordInput& input, const ConversionSettings& settings) {
    // An empty input fails here, before any output is created.
    if (!input.next()) throw InputError(input.name() + ": the file holds no records");
    std::unique_ptr<bcf_hdr_t, HeaderFree> header(makeHeader(input));
    // A file is written under a temporary name, which goes when the run fails.
    std::unique_ptr<StagedFile> staged;
    if (settings.vcfPath != "-") staged.reset(new StagedFile(settings.vcfPath));
    const std::string& opened = staged ? staged->writePath() : settings.vcfPath;
    std::unique_ptr<htsFile, HtsCloser> file(hts_open(opened.c_str(), modeOf(settings.vcfPath)));
    if (!file) {
        // A failed open may leave errno at 0, which would read as success in the message, so EIO
        // stands in.
        throw InputError("cannot create " + settings.vcfPath + ": " + std::strerror(errno ? errno : EIO));
    }
    if (settings.threads > 1) hts_set_threads(file.get(), threadPlan(settings.threads).htslib);
    std::unique_ptr<OutputFile> mapFile;
    try {
        const long long written = writeRecords(input, settings, *header, *file, mapFile);
        // release() comes first so that the deleter cannot close the file a second time. The close
        // writes out what is still buffered, so its result decides whether the output is whole.
        if (hts_close(file.release()) != 0) {
            failedWriting(outputName(settings.vcfPath));
        }
        if (mapFile) mapFile->close();
        if (staged) staged->commit();
        if (mapFile) mapFile->commit();
        return written;
    } catch (...) {
        // Closes the output, if still open, before the staged file's destructor removes it.
        file.reset();
        if (mapFile) mapFile->discard();
        throw;
    }
}

}  // namespace corvan
