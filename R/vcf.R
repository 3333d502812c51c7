#' Read the SNPs of a region from a VCF file
#'
#' Reads the biallelic SNPs of a region from a VCF file, plain or bgzipped
#' (indexed with tabix for fast access to a region), with Bioconductor's
#' \pkg{VariantAnnotation}, and returns them as haplotypes (phased data) or
#' genotypes (unphased data) and locations ready for \code{\link{zorezave}()}.
#' Sites that failed a filter (a FILTER other than \code{PASS} or
#' \code{"."}, unless \code{filter = FALSE}), positions that occur more than
#' once (a multi-allelic site split into biallelic records, as
#' \code{bcftools norm -m-} writes it: every record at such a position is
#' dropped), multi-allelic sites, indels (and other variants that are not
#' single-base substitutions) and sites with a missing call in any of the
#' chosen samples are dropped, with a message that counts each kind.
#' Loading \pkg{VariantAnnotation} takes several seconds the first time in a
#' session; a message says so before it starts.
#'
#' @param file Name of the VCF file. A bgzipped file with a tabix index
#'   (\file{.tbi} beside it) is read by region; any other file is read whole.
#'   A file compressed with gzip rather than bgzip cannot be read: compress
#'   the plain file with \command{bgzip} instead.
#' @param region The region: a string \code{"chrom:start-end"} (commas in the
#'   numbers are allowed), \code{"chrom"} for a whole chromosome, or a
#'   \code{GRanges} of one range. \code{NULL} reads the whole file (or the
#'   sites of \code{positions}), which must then hold one chromosome. The
#'   chromosome must be one of the file's contigs, and the end must not lie
#'   past the contig's length when the header gives it.
#' @param positions \code{NULL}, or the positions of the sites to keep (on
#'   the chromosome of \code{region}).
#' @param samples \code{NULL} for every sample, or the names of the samples
#'   to read, each once.
#' @param phased \code{TRUE} for haplotypes: every heterozygous call must be
#'   phased (\code{0|1}). \code{FALSE} for genotypes, whatever the calls.
#'   \code{NA} decides from the calls: haplotypes when every heterozygous call
#'   is phased, genotypes (with a message) when any is not.
#' @param filter \code{TRUE} keeps only the sites whose FILTER is
#'   \code{PASS} or \code{"."} (no filter applied); \code{FALSE} ignores the
#'   FILTER column.
#' @return A list with \code{haplotypes}, a 0/1 integer matrix with two rows
#'   per sample (named \code{sample_1} and \code{sample_2}, the alleles left
#'   and right of the \code{|}) and one column per site (0 the reference, 1
#'   the alternative allele), or, for unphased data, \code{genotypes}, a
#'   0/1/2 integer matrix with one row per sample (named by the sample) and
#'   one column per site, the number of alternative alleles (for
#'   \code{data_type = "genotype"}); the columns of either are named by the
#'   sites' IDs when every kept site has one, by their positions otherwise;
#'   \code{locations}, the positions of the
#'   sites; \code{chromosome}; \code{samples}; and \code{phased}, whether
#'   haplotypes were returned.
#' @examples
#' \donttest{
#' if (requireNamespace("VariantAnnotation", quietly = TRUE)) {
#'   vcf <- system.file("extdata", "haplotypes.vcf", package = "Zorezave")
#'   region <- read_vcf_region(vcf, "1:1-10000")
#'   dim(region$haplotypes)
#'   unphased <- read_vcf_region(vcf, "1:1-10000", phased = FALSE)
#'   unphased$genotypes[1:3, 1:8]
#' }
#' }
#' @export
read_vcf_region <- function(file, region = NULL, positions = NULL, samples = NULL, phased = NA,
                            filter = TRUE) {
  call <- match.call()
  with_call(read_vcf(file, region, positions, samples, phased, filter), call)
}

read_vcf <- function(file, region, positions, samples, phased, filter = TRUE) {
  path <- check_file(file, "file")
  if (!is.logical(phased) || length(phased) != 1L) abort("`phased` must be NA, TRUE or FALSE.")
  filter <- check_flag(filter, "filter")
  if (!is.null(positions) &&
      (!is.numeric(positions) || !length(positions) || !all(is.finite(positions)) ||
       any(positions != round(positions)))) {
    abort("`positions` must be NULL or whole numbers.")
  }
  if (!is.null(samples) && (!is.character(samples) || !length(samples) || anyNA(samples))) {
    abort("`samples` must be NULL or sample names.")
  }
  if (anyDuplicated(samples)) {
    abort("`samples` names \"", samples[anyDuplicated(samples)], "\" more than once; give each sample once.")
  }
  if (!isNamespaceLoaded("VariantAnnotation")) {
    message("read_vcf_region: loading VariantAnnotation to read the VCF (this takes a few seconds) ...")
  } else {
    message("read_vcf_region: reading the VCF with VariantAnnotation ...")
  }
  if (!requireNamespace("VariantAnnotation", quietly = TRUE)) {
    abort("`file`: reading VCF files needs the Bioconductor package VariantAnnotation.")
  }
  range <- if (is.null(region)) NULL else vcf_range(region)
  whole <- is.character(region) && !grepl(":", region, fixed = TRUE)
  check_bgzip(path)

  # htslib also writes its own complaint to the console; the error says what to do.
  header <- tryCatch(VariantAnnotation::scanVcfHeader(path), error = function(e) {
    abort("`file`: \"", path, "\" cannot be read as a VCF file (", conditionMessage(e), "); give a ",
          "VCF file, plain or compressed with bgzip.")
  })
  all_samples <- VariantAnnotation::samples(header)
  if (!is.null(samples)) {
    unknown <- setdiff(samples, all_samples)
    if (length(unknown)) abort("`samples`: \"", unknown[1], "\" is not a sample of the file.")
  } else {
    samples <- all_samples
  }
  if (!length(samples)) abort("`file` holds no samples.")
  if (!"GT" %in% rownames(VariantAnnotation::geno(header))) {
    abort("`file` declares no GT field (FORMAT=<ID=GT,...> in its header), so it holds no ",
          "genotype calls to read.")
  }

  indexed <- file.exists(paste0(path, ".tbi")) && !is.null(range)
  if (!is.null(range)) {
    range <- check_contig(range, whole, header, if (indexed) Rsamtools::seqnamesTabix(path))
  }
  param <- if (indexed) {
    VariantAnnotation::ScanVcfParam(which = range, info = NA, geno = "GT", samples = samples)
  } else {
    VariantAnnotation::ScanVcfParam(info = NA, geno = "GT", samples = samples)
  }
  vcf <- VariantAnnotation::readVcf(path, genome = "unknown", param = param)

  sites <- SummarizedExperiment::rowRanges(vcf)
  chrom <- as.character(GenomicRanges::seqnames(sites))
  pos <- GenomicRanges::start(sites)
  keep <- rep(TRUE, length(pos))
  # A file whose header names no contigs is known by its records.
  if (!is.null(range) && !length(contig_lengths(header)) && !indexed) {
    check_contig(range, whole, header, unique(chrom))
  }
  if (!is.null(range)) {
    keep <- chrom == as.character(GenomicRanges::seqnames(range)) &
      pos >= GenomicRanges::start(range) & pos <= GenomicRanges::end(range)
  }
  if (!is.null(positions)) {
    keep <- keep & pos %in% positions
    if (is.null(range) && length(unique(chrom[keep])) > 1L) {
      abort("`positions` lie on several chromosomes; give the chromosome as `region`.")
    }
  } else if (is.null(range) && length(unique(chrom)) > 1L) {
    abort("`region` is NULL, but the file holds several chromosomes (",
          paste(utils::head(unique(chrom), 3L), collapse = ", "),
          if (length(unique(chrom)) > 3L) ", ...", "); give one as `region`.")
  }
  vcf <- vcf[keep, ]
  chrom <- chrom[keep]
  pos <- pos[keep]
  gt <- VariantAnnotation::geno(vcf)$GT
  if (is.null(gt)) gt <- matrix(character(0), 0L, length(samples))
  gt <- gt[, samples, drop = FALSE]

  ref <- as.character(VariantAnnotation::ref(vcf))
  alt <- VariantAnnotation::alt(vcf)
  n_alt <- lengths(alt)
  flat <- as.character(unlist(alt, use.names = FALSE))
  first_alt <- rep("", length(n_alt))
  first_alt[n_alt == 1L] <- flat[cumsum(n_alt)[n_alt == 1L]]
  # Each dropped record is counted once, under the first of these reasons.
  flags <- VariantAnnotation::filt(vcf)
  failed <- if (filter) !(is.na(flags) | flags %in% c("PASS", ".")) else rep(FALSE, length(pos))
  # Two records at one position are the alleles of one split site.
  site <- paste(chrom, pos)
  repeated <- !failed & site %in% site[duplicated(site)]
  multi <- !failed & !repeated & n_alt > 1L
  snv <- n_alt == 1L & nchar(ref) == 1L & ref %in% c("A", "C", "G", "T") &
    toupper(first_alt) %in% c("A", "C", "G", "T")
  other <- !failed & !repeated & !multi & !snv
  candidate <- !failed & !repeated & !multi & !other
  # A site is dropped for a missing call; any other call that is not two
  # alleles 0 and 1 is an error, since dropping it would hide a problem.
  diploid <- matrix(grepl("^[01][|/][01]$", gt), nrow(gt))
  missing <- matrix(grepl(".", gt, fixed = TRUE), nrow(gt))
  odd <- which(!(diploid | missing) & candidate, arr.ind = TRUE)
  if (length(odd)) {
    abort("`file` holds the call \"", gt[odd[1, , drop = FALSE]], "\" at ", chrom[odd[1, 1]], ":",
          pos[odd[1, 1]], " for sample ", colnames(gt)[odd[1, 2]], ", which is not two alleles 0 and 1.")
  }
  missing_call <- candidate & rowSums(!diploid) > 0L
  kept <- candidate & !missing_call
  absent <- if (is.null(positions)) 0L else sum(!unique(positions) %in% pos)
  message("read_vcf_region: kept ", sum(kept), " biallelic SNPs; dropped ",
          if (filter) paste0(sum(failed), " sites that failed a filter, "),
          sum(repeated), " records at ", length(unique(site[repeated])),
          " positions that occur more than once (split multi-allelic sites), ", sum(multi),
          " multi-allelic sites, ", sum(other), " indels or other non-SNP sites and ",
          sum(missing_call), " sites with missing calls",
          if (!filter) "; the FILTER column was not applied",
          if (absent) paste0("; ", absent, " of the requested positions are not in the file"), ".")
  gt <- gt[kept, , drop = FALSE]
  pos <- pos[kept]
  sites <- site_names(names(SummarizedExperiment::rowRanges(vcf))[kept], chrom[kept], pos,
                      ref[kept], first_alt[kept])
  if (!nrow(gt)) abort("`region` holds no biallelic SNP that can be kept.")

  unphased <- grepl("/", gt, fixed = TRUE) & substr(gt, 1L, 1L) != substr(gt, 3L, 3L)
  if (any(unphased) && isTRUE(phased)) {
    abort("`phased` is TRUE, but ", sum(unphased), " heterozygous calls are unphased.")
  }
  left <- t(matrix(as.integer(substr(gt, 1L, 1L)), nrow(gt)))
  right <- t(matrix(as.integer(substr(gt, 3L, 3L)), nrow(gt)))
  result <- list(locations = as.numeric(pos), chromosome = unique(chrom[kept]), samples = samples)
  if (isFALSE(phased) || any(unphased)) {
    if (is.na(phased)) {
      message("read_vcf_region: ", sum(unphased), " heterozygous calls are unphased; ",
              "returning genotypes (use data_type = \"genotype\").")
    }
    genotypes <- left + right
    dimnames(genotypes) <- list(samples, sites)
    return(c(list(genotypes = genotypes), result, list(phased = FALSE)))
  }
  haplotypes <- matrix(0L, 2L * ncol(gt), nrow(gt),
                       dimnames = list(paste0(rep(samples, each = 2L), c("_1", "_2")), sites))
  haplotypes[c(TRUE, FALSE), ] <- left
  haplotypes[c(FALSE, TRUE), ] <- right
  c(list(haplotypes = haplotypes), result, list(phased = TRUE))
}

# The sites' IDs when each has its own, else their positions. For a site
# whose ID is ".", VariantAnnotation names it "chrom:pos_ref/alt".
site_names <- function(ids, chrom, pos, ref, alt) {
  if (is.null(ids) || anyNA(ids) || anyDuplicated(ids) ||
      any(ids == paste0(chrom, ":", pos, "_", ref, "/", alt))) {
    return(as.character(pos))
  }
  ids
}

# One genomic range from "chrom", "chrom:start-end" or a GRanges.
vcf_range <- function(region) {
  if (inherits(region, "GRanges")) {
    if (length(region) != 1L) abort("`region` must be a single range.")
    return(region)
  }
  if (!is.character(region) || length(region) != 1L || is.na(region)) {
    abort("`region` must be a string \"chrom:start-end\" or a GRanges.")
  }
  parts <- regmatches(region, regexec("^([^:]+)(?::([0-9,]+)-([0-9,]+))?$", region))[[1]]
  if (!length(parts)) abort("`region` must look like \"chrom:start-end\", not \"", region, "\".")
  bounds <- as.numeric(gsub(",", "", parts[3:4]))
  if (is.na(bounds[1])) bounds <- c(1, 2^29 - 1)  # the largest position tabix indexes
  if (bounds[1] > bounds[2]) abort("`region`: the start ", bounds[1], " lies after the end ", bounds[2], ".")
  GenomicRanges::GRanges(sprintf("%s:%.0f-%.0f", parts[2], bounds[1], bounds[2]))
}

# The contigs of the header with their lengths (NA where not given).
contig_lengths <- function(header) {
  contigs <- VariantAnnotation::meta(header)$contig
  if (is.null(contigs) || !nrow(contigs)) return(stats::setNames(numeric(0), character(0)))
  lengths <- if ("length" %in% colnames(contigs)) suppressWarnings(as.numeric(contigs$length))
             else rep(NA_real_, nrow(contigs))
  stats::setNames(lengths, rownames(contigs))
}

# The chromosome of the region must be a contig of the file, and the region
# must not run past the contig's end where the header gives its length: a
# region on another assembly's names or coordinates would otherwise read as
# empty. A whole chromosome ends at its length. `names` are the contigs
# known otherwise (the tabix index, or the records of a file read whole).
check_contig <- function(range, whole, header, names = NULL) {
  lengths <- contig_lengths(header)
  contigs <- unique(c(names(lengths), names))
  chrom <- as.character(GenomicRanges::seqnames(range))
  if (length(contigs) && !chrom %in% contigs) {
    shown <- utils::head(contigs, 20L)
    abort("`region`: the file has no contig \"", chrom, "\"; its contigs are ",
          paste0("\"", shown, "\"", collapse = ", "),
          if (length(contigs) > length(shown)) paste0(" and ", length(contigs) - length(shown), " more"),
          ".")
  }
  size <- if (chrom %in% names(lengths)) unname(lengths[chrom]) else NA
  if (!is.na(size) && GenomicRanges::end(range) > size) {
    if (whole) {
      GenomicRanges::end(range) <- size
    } else {
      abort("`region` ends at ", format(GenomicRanges::end(range), scientific = FALSE),
            ", past the end of contig \"", chrom, "\" (", format(size, scientific = FALSE),
            " bp in the file's header); give an end of at most ",
            format(size, scientific = FALSE), ", or the contig alone (\"", chrom, "\") for all of it.")
    }
  }
  range
}

# A file compressed with gzip rather than bgzip has no blocks to seek to and
# fails deep inside htslib; bgzip's header carries the extra field "BC".
check_bgzip <- function(path) {
  con <- file(path, "rb", raw = TRUE)
  head <- readBin(con, "raw", 18L)
  close(con)
  if (length(head) < 2L || head[1] != as.raw(0x1f) || head[2] != as.raw(0x8b)) return(invisible())
  bgzf <- length(head) >= 14L && bitwAnd(as.integer(head[4]), 4L) != 0L &&
    head[13] == as.raw(0x42) && head[14] == as.raw(0x43)
  if (!bgzf) {
    abort("`file`: \"", path, "\" is compressed with gzip, not bgzip, and cannot be read. ",
          "Compress it with bgzip instead (from htslib, as tabix is) and index it: ",
          "gunzip file.vcf.gz; bgzip file.vcf; tabix -p vcf file.vcf.gz.")
  }
}
