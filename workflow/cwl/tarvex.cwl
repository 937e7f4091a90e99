#!/usr/bin/env cwl-runner
cwlVersion: v1.2
class: CommandLineTool
label: tarvex
doc: |
  Gives the MS/MS spectra of one run the charge states and masses of the
  persistent peptides of its QV results file; matched spectra go to the Pos
  file, the others to the Neg file, in the format their names give (.mgf,
  .mzML, .mzML.gz, .ms2, .bms2, .cms2). Retention-time values (rt_window,
  contaminant_time) are in the unit of the data file's spectra: seconds for
  mzML, mzXML and mzData, as written (usually minutes) for flat files.

hints:
  DockerRequirement:
    # Built from the repository: docker build -t tarvex -f workflow/Dockerfile .
    dockerPull: tarvex:latest
  ResourceRequirement:
    coresMin: 1
    ramMin: 4000

baseCommand: tarvex

inputs:
  contaminant_time:
    type: float?
    doc: "-c: peptides that persist longer than this are contaminants (default 30)"
    inputBinding: {prefix: -c, position: 1}
  exact_match:
    type: boolean?
    doc: "-e: exact match only, precursor m/z against the base isotope peak"
    inputBinding: {prefix: -e, position: 1}
  gap_limit:
    type: int?
    doc: "-g: consecutive missed scans that end a peptide's run, 0 never (default 2)"
    inputBinding: {prefix: -g, position: 1}
  max_mass:
    type: float?
    doc: "-m: largest monoisotopic mass kept, Da (default 8000)"
    inputBinding: {prefix: -m, position: 1}
  min_mass:
    type: float?
    doc: "-n: smallest monoisotopic mass kept, Da (default 600)"
    inputBinding: {prefix: -n, position: 1}
  exact_ppm:
    type: float?
    doc: "-p: ppm tolerance of the exact match (default 10)"
    inputBinding: {prefix: -p, position: 1}
  persist_ppm:
    type: float?
    doc: "-r: ppm tolerance for following a peptide from scan to scan (default 5)"
    inputBinding: {prefix: -r, position: 1}
  min_scans:
    type: int?
    doc: "-s: a peptide must be seen in more than this many scans (default: three observations)"
    inputBinding: {prefix: -s, position: 1}
  rt_window:
    type: float?
    doc: "-t: retention-time tolerance around a spectrum (default 0.5)"
    inputBinding: {prefix: -t, position: 1}
  annotated_mgf:
    type: boolean?
    doc: "-a: MGF outputs with titles, native ids and retention times per spectrum"
    inputBinding: {prefix: -a, position: 1}
  summary_name:
    type: string
    default: summary.json
    doc: "-j: the JSON run summary's file name"
    inputBinding: {prefix: -j, position: 1}
  qv:
    type: File
    doc: the QV results file of the run
    inputBinding: {position: 2}
  data:
    type: File
    doc: the data file with the MS/MS spectra
    inputBinding: {position: 3}
  pos_name:
    type: string
    default: pos.mgf
    doc: the Pos file's name; its extension names its format
    inputBinding: {position: 4}
  neg_name:
    type: string
    default: neg.mgf
    doc: the Neg file's name; its extension names its format
    inputBinding: {position: 5}

outputs:
  pos:
    type: File
    outputBinding: {glob: $(inputs.pos_name)}
  neg:
    type: File
    outputBinding: {glob: $(inputs.neg_name)}
  summary:
    type: File
    outputBinding: {glob: $(inputs.summary_name)}
  report:
    type: stdout
  messages:
    type: stderr

stdout: tarvex-report.txt
stderr: tarvex-messages.txt
