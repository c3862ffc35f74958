// The yardstick of corvan-ibd on VCF and BCF: a bare htslib loop that reads
// each record and decodes its GT field, nothing more, and prints the number
// of records and the sum of the GT values (so that nothing is optimised
// away).
//
//     hts_gt_floor FILE
#include <cstdio>
#include <cstdlib>

#include <htslib/hts.h>
#include <htslib/vcf.h>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: hts_gt_floor FILE\n");
        return 2;
    }
    htsFile* file = hts_open(argv[1], "r");
    bcf_hdr_t* header = file ? bcf_hdr_read(file) : nullptr;
    if (!header) {
        std::fprintf(stderr, "hts_gt_floor: cannot read %s\n", argv[1]);
        return 1;
    }
    bcf1_t* record = bcf_init();
    int32_t* gt = nullptr;
    int room = 0;
    long long records = 0;
    long long sum = 0;
    int status;
    while ((status = bcf_read(file, header, record)) == 0) {
        const int n = bcf_get_genotypes(header, record, &gt, &room);
        for (int i = 0; i < n; ++i) sum += gt[i];
        ++records;
    }
    std::printf("%lld records, GT sum %lld\n", records, sum);
    std::free(gt);
    bcf_destroy(record);
    bcf_hdr_destroy(header);
    hts_close(file);
    return status < -1 ? 1 : 0;
}
